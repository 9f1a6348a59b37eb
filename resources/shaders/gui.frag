#version 460

layout(location = 0) in vec4 color;
layout(location = 1) in vec2 texcoord;

// The font atlas; solid shapes sample its white texel.
layout(set = 0, binding = 0) uniform sampler2D font;

layout(location = 0) out vec4 outColor;

void main() {
    outColor = color * texture(font, texcoord);
}
