#version 460

#include "include/scene_vertex.glsl"

layout(location = 0) in vec3 position;

// DepthPrepassPushConstants.
layout(push_constant) uniform DepthPrepassPush {
    mat4 view;
    mat4 projection;
};

void main() {
    gl_Position = sceneClipPosition(view, projection, position);
}
