#ifndef SKYBOX_GLSL
#define SKYBOX_GLSL

// SkyboxPushConstants (96 bytes; the last 12 are unused), read by both stages of the sky pass.
layout(push_constant) uniform SkyboxPush {
    mat4 viewProjection; // projection * camera rotation * sky turn
    vec4 colorScale;     // tint * 2^EV in rgb
    float dayNight;      // 0 evening sky, 1 night sky
} sky;

#endif
