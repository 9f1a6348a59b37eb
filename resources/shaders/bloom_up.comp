#version 460
// One bloom up step: the next coarser level, tent-filtered, plus the matching down level.
#extension GL_EXT_samplerless_texture_functions : require

layout(local_size_x = 8, local_size_y = 8, local_size_z = 1) in;

layout(set = 0, binding = 0) uniform texture2D downLevel; // the output's extent, except in the last step
layout(set = 0, binding = 1) uniform sampler2D coarser;
layout(set = 0, binding = 2, r11f_g11f_b10f) writeonly uniform image2D dst;

// BloomUpPushConstants (12 bytes).
layout(push_constant) uniform Push {
    float coarserWeight;
    float downWeight;
    uint lastPass;
} push;

void main() {
    const ivec2 pixel = ivec2(gl_GlobalInvocationID.xy);
    const ivec2 size = imageSize(dst);
    if (any(greaterThanEqual(pixel, size))) {
        return;
    }
    const vec2 uv = (vec2(pixel) + 0.5) / vec2(size);
    const vec2 texel = 1.0 / vec2(textureSize(coarser, 0));
    vec3 tent = texture(coarser, uv).rgb * 4.0;
    tent += (texture(coarser, uv + vec2(-texel.x, 0.0)).rgb + texture(coarser, uv + vec2(texel.x, 0.0)).rgb +
             texture(coarser, uv + vec2(0.0, -texel.y)).rgb + texture(coarser, uv + vec2(0.0, texel.y)).rgb) * 2.0;
    tent += texture(coarser, uv - texel).rgb + texture(coarser, uv + texel).rgb +
            texture(coarser, uv + vec2(-texel.x, texel.y)).rgb + texture(coarser, uv + vec2(texel.x, -texel.y)).rgb;
    vec3 c = push.coarserWeight * tent / 16.0;
    // The last step's down level is half size and weighs nothing: not read.
    if (push.lastPass == 0u) {
        c += push.downWeight * texelFetch(downLevel, pixel, 0).rgb;
    }
    imageStore(dst, pixel, vec4(c, 1.0));
}
