// The scene's descriptor set 0 as every pass that draws, culls or lights the scene reads it: the
// records and the bindings that compute shaders may see too. Materials and textures are visible to
// graphics stages only: scene_graphics.glsl.
#ifndef SCENE_GLSL
#define SCENE_GLSL

#include "uber_light.glsl"

// scene::Section, 8 bytes, one per draw at its draw index (the draw's firstInstance).
struct Section {
    uint instanceIndex; // row in instances
    uint materialIndex; // element of materials, NO_MATERIAL when the primitive has none
};
const uint NO_MATERIAL = 0xFFFFFFFFu;

// scene::GpuBoundingBox, 32 bytes: a draw's primitive box in its mesh's own space, w = 0.
struct GpuBoundingBox {
    vec4 min;
    vec4 max;
};

layout(set = 0, binding = 0, std430) readonly buffer SceneSections {
    Section sections[];
};

// World matrices, column-major, one per node with a mesh.
layout(set = 0, binding = 1, std430) readonly buffer SceneInstances {
    mat4 instances[];
};

// Every light record; the number of lights is lights.length().
layout(set = 0, binding = 4, std430) readonly buffer SceneLights {
    UberLight lights[];
};

layout(set = 0, binding = 6, std430) readonly buffer SceneBoundingBoxes {
    GpuBoundingBox boundingBoxes[];
};

#endif
