// The scene's descriptor set 0 with the bindings that only graphics stages may read.
#ifndef SCENE_GRAPHICS_GLSL
#define SCENE_GRAPHICS_GLSL

#extension GL_EXT_nonuniform_qualifier : require

#include "scene.glsl"

// scene::GpuMaterial, 48 bytes, one per material.
struct GpuMaterial {
    vec4 baseColorFactor;
    float roughness;
    float metallic;
    float normalScale;
    float emissive;
    uint albedoNormal; // albedo texture in the low 16 bits, normal texture in the high 16 bits
    uint orm;          // occlusion-roughness-metallic texture in the low 16 bits
    uint reserved0;
    uint reserved1;
};

// A texture reference that names no texture.
const uint NO_TEXTURE = 0xFFFFu;

uint albedoTexture(GpuMaterial material) {
    return material.albedoNormal & 0xFFFFu;
}

uint normalTexture(GpuMaterial material) {
    return material.albedoNormal >> 16;
}

uint ormTexture(GpuMaterial material) {
    return material.orm & 0xFFFFu;
}

layout(set = 0, binding = 2, std430) readonly buffer SceneMaterials {
    GpuMaterial materials[];
};

// Partly bound: only the elements below the scene's texture count are written. Albedo textures are
// sRGB; normal textures hold x and y only (rebuild z).
layout(set = 0, binding = 3) uniform sampler2D sceneTextures[4096];

#endif
