#version 460
// The metaballs' surface, as "blob.comp" wrote it, placed in the world and projected.

#include "include/blob_draw.glsl"

layout(location = 0) in vec3 position;
layout(location = 1) in vec3 normal;
layout(location = 2) in vec4 extra;

layout(location = 0) out vec3 worldPosition;
layout(location = 1) out vec3 worldNormal;
layout(location = 2) out vec4 surfaceExtra;

void main() {
    const vec4 world = blobDraw.model * vec4(position, 1.0);
    worldPosition = world.xyz;
    worldNormal = mat3(blobDraw.model) * normal;
    surfaceExtra = extra;
    gl_Position = blobDraw.viewProjection * world;
}
