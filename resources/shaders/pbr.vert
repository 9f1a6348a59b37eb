#version 460

#include "include/normal_transform.glsl"
#include "include/pbr_scene.glsl"
#include "include/scene_vertex.glsl"

layout(location = 0) in vec3 position;
layout(location = 1) in vec3 normal;
layout(location = 2) in vec4 tangent;
layout(location = 3) in vec2 texcoord;

layout(location = 0) out vec3 outWorldPosition;
layout(location = 1) out vec3 outWorldNormal;
layout(location = 2) out vec4 outWorldTangent;
layout(location = 3) out vec2 outTexcoord;
layout(location = 4) flat out uint outMaterialIndex;

void main() {
    // The same expression as the depth pre-pass, so the EQUAL depth test holds on every pixel.
    gl_Position = sceneClipPosition(frame.view, frame.projection, position);

    const mat4 model = sceneInstanceTransform();
    outWorldPosition = (model * vec4(position, 1.0)).xyz;
    outWorldNormal = normalMatrix(model) * normal;
    outWorldTangent = vec4(mat3(model) * tangent.xyz, tangent.w);
    outTexcoord = texcoord;
    outMaterialIndex = sections[gl_InstanceIndex].materialIndex;
}
