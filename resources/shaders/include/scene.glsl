// The scene's descriptor set 0 as every pass that draws, culls or lights the scene reads it: the
// records and the bindings that compute shaders may see too. Materials and textures are visible to
// graphics stages only: scene_graphics.glsl.
#ifndef SCENE_GLSL
#define SCENE_GLSL

// scene::Section, 8 bytes, one per draw at its draw index (the draw's firstInstance).
struct Section {
    uint instanceIndex; // row in instances
    uint materialIndex; // element of materials, NO_MATERIAL when the primitive has none
};
const uint NO_MATERIAL = 0xFFFFFFFFu;

// scene::UberLight, 48 bytes. A spare record is all zero but coneOffset 1, with radius 0.
struct UberLight {
    vec3 position;
    float radius;      // where the light stops; records with radius <= 0 light nothing
    vec3 color;        // colour times intensity
    float coneScale;   // spot cone: 0 for point lights
    vec2 octDirection; // spot direction, octahedral, components in [0, 1]
    float k;           // softens the inverse-square falloff near the light
    float coneOffset;  // spot cone: 1 for point lights
};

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
