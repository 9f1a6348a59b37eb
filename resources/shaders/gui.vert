#version 460

// ImGui's vertices, as ImDrawVert stores them.
layout(location = 0) in vec2 position;
layout(location = 1) in vec2 texcoord;
layout(location = 2) in vec4 color;

// GuiPushConstants: display coordinates (y down) to clip space.
layout(push_constant) uniform GuiPush {
    vec2 scale;
    vec2 translate;
};

layout(location = 0) out vec4 outColor;
layout(location = 1) out vec2 outTexcoord;

void main() {
    outColor = color;
    outTexcoord = texcoord;
    gl_Position = vec4(position * scale + translate, 0.0, 1.0);
}
