#version 460
// Tone mapping: HDR colour plus bloom through a log-encoded sigmoid and a slope/offset/power grade,
// written sRGB-encoded into the presentable image.

layout(local_size_x = 8, local_size_y = 8, local_size_z = 1) in;

layout(set = 0, binding = 0) uniform sampler2D hdrColor;
// No format qualifier: the swapchain's BGRA or RGBA view decides the channel order.
layout(set = 0, binding = 1) writeonly uniform image2D outImage;
layout(set = 0, binding = 2) uniform sampler2D bloom;

// FinalizePushConstants (48 bytes; the last 20 are unused here).
layout(push_constant) uniform Push {
    float evMin;
    float evMax;
    float midGray;
    float offset;
    float slope;
    float power;
    float saturation;
} push;

// Scene-referred middle grey (relative to midGray) lands on display middle grey.
const float sceneMiddleGray = 0.18;
const float displayGamma = 2.2;
const float contrast = 2.0;

// Exposure position of a channel between evMin (0) and evMax (1).
vec3 logEncode(vec3 c) {
    const vec3 ev = log2(max(c / push.midGray, vec3(1e-10)));
    return clamp((ev - push.evMin) / (push.evMax - push.evMin), 0.0, 1.0);
}

// An S-curve in odds space, 0 -> 0 and 1 -> 1, passing through (pivot, target).
vec3 sigmoid(vec3 x) {
    const float pivot = (log2(sceneMiddleGray) - push.evMin) / (push.evMax - push.evMin);
    const float target = pow(sceneMiddleGray, 1.0 / displayGamma);
    const float scale = pow(pivot / (1.0 - pivot), contrast) * (1.0 - target) / target;
    const vec3 odds = pow(x / max(1.0 - x, vec3(1e-6)), vec3(contrast));
    return odds / (odds + scale);
}

vec3 grade(vec3 display) {
    vec3 graded = pow(max(display * push.slope + push.offset, vec3(0.0)), vec3(push.power));
    const float luma = dot(graded, vec3(0.2126, 0.7152, 0.0722));
    return clamp(luma + push.saturation * (graded - luma), 0.0, 1.0);
}

vec3 srgbEncode(vec3 linear) {
    return mix(12.92 * linear, 1.055 * pow(linear, vec3(1.0 / 2.4)) - 0.055, greaterThan(linear, vec3(0.0031308)));
}

void main() {
    const ivec2 pixel = ivec2(gl_GlobalInvocationID.xy);
    if (any(greaterThanEqual(pixel, imageSize(outImage)))) {
        return;
    }
    // Same resolution as the output: fetched, not filtered, so no border is ever blended in.
    const vec3 hdr = texelFetch(hdrColor, pixel, 0).rgb + texelFetch(bloom, pixel, 0).rgb;
    const vec3 display = grade(sigmoid(logEncode(max(hdr, vec3(0.0)))));
    const vec3 linear = pow(display, vec3(displayGamma));
    imageStore(outImage, pixel, vec4(srgbEncode(linear), 1.0));
}
