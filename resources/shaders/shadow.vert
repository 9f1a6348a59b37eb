#version 460

// The scene's depth as the sun sees it, for one shadow cascade.

#include "include/normal_transform.glsl"
#include "include/scene_vertex.glsl"

layout(location = 0) in vec3 position;
layout(location = 1) in vec3 normal;

// ShadowPushConstants, 80 bytes.
layout(push_constant) uniform ShadowPush {
    mat4 lightViewProjection;
    float extrusion; // the extrusion bias over the map's resolution
    uint reserved0;
    uint reserved1;
    uint reserved2;
};

void main() {
    const mat4 model = sceneInstanceTransform();
    const vec3 worldPosition = (model * vec4(position, 1.0)).xyz;
    const vec3 worldNormal = normalMatrix(model) * normal;
    // A normal that the model flattens away moves nothing.
    const vec3 direction = dot(worldNormal, worldNormal) > 0.0 ? normalize(worldNormal) : vec3(0.0);
    // The projection maps -radius..radius across the light to -1..1, so its first row has the
    // length 1 / radius, and a texel is 2 radius / resolution wide: the bias counts texels.
    const vec3 firstRow = vec3(lightViewProjection[0][0], lightViewProjection[1][0], lightViewProjection[2][0]);
    const float offset = extrusion * 2.0 / length(firstRow);
    gl_Position = lightViewProjection * vec4(worldPosition + direction * offset, 1.0);
}
