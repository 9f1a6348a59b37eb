#version 460
// One bloom down step: a 13-tap filtered half-resolution copy of the input; the first step also
// keeps only what lies above the soft threshold.

#include "include/finite_filter.glsl"

layout(local_size_x = 8, local_size_y = 8, local_size_z = 1) in;

layout(set = 0, binding = 0) uniform sampler2D src;
layout(set = 0, binding = 1, r11f_g11f_b10f) writeonly uniform image2D dst;

// BloomDownPushConstants (20 bytes).
layout(push_constant) uniform Push {
    float thresholdMinusKnee;
    float twoKnee;
    float quarterOverKnee;
    float threshold;
    uint firstPass;
} push;

// The 13 taps: offset in input texels, weight. The weights add up to 1.
const vec3 taps[13] = vec3[](
    vec3(0.0, 0.0, 0.125),
    vec3(-1.0, -1.0, 0.125), vec3(1.0, -1.0, 0.125), vec3(-1.0, 1.0, 0.125), vec3(1.0, 1.0, 0.125),
    vec3(0.0, -2.0, 0.0625), vec3(-2.0, 0.0, 0.0625), vec3(2.0, 0.0, 0.0625), vec3(0.0, 2.0, 0.0625),
    vec3(-2.0, -2.0, 0.03125), vec3(2.0, -2.0, 0.03125), vec3(-2.0, 2.0, 0.03125), vec3(2.0, 2.0, 0.03125));

void main() {
    const ivec2 pixel = ivec2(gl_GlobalInvocationID.xy);
    const ivec2 size = imageSize(dst);
    if (any(greaterThanEqual(pixel, size))) {
        return;
    }
    const vec2 uv = (vec2(pixel) + 0.5) / vec2(size);
    const vec2 texel = 1.0 / vec2(textureSize(src, 0));
    // A tap that is not finite is left out; the others keep their weights.
    FiniteSum sum = emptyFiniteSum();
    for (int i = 0; i < 13; ++i) {
        addFinite(sum, texture(src, uv + taps[i].xy * texel).rgb, taps[i].z);
    }
    vec3 c = max(finiteMean(sum), vec3(0.0));
    if (push.firstPass != 0u) {
        // Quadratic soft knee around the threshold; plain above threshold + knee, nothing below
        // threshold - knee.
        const float brightness = max(c.r, max(c.g, c.b));
        float soft = clamp(brightness - push.thresholdMinusKnee, 0.0, push.twoKnee);
        soft = push.quarterOverKnee * soft * soft;
        c *= max(soft, brightness - push.threshold) / max(brightness, 1e-4);
    }
    imageStore(dst, pixel, vec4(c, 1.0));
}
