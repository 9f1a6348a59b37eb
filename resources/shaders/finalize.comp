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

// The pivot stays inside the window, or the S-curve's scale has no meaning.
const float pivotMargin = 0.01;

// The push block comes held to where the curve stays finite and never darkens a brighter input
// (makeFinalizePushConstants): EV Min at least one stop below EV Max.
struct Curve {
    float evMin;
    float evSpan;
    float midGray;
    float offset;
    float slope;
    float power;
    float saturation;
};

Curve curve() {
    Curve c;
    c.evMin = push.evMin;
    c.evSpan = push.evMax - push.evMin;
    c.midGray = push.midGray;
    c.offset = push.offset;
    c.slope = push.slope;
    c.power = push.power;
    c.saturation = push.saturation;
    return c;
}

// Exposure position of a channel between evMin (0) and evMax (1).
vec3 logEncode(Curve c, vec3 color) {
    const vec3 ev = log2(max(color / c.midGray, vec3(1e-10)));
    return clamp((ev - c.evMin) / c.evSpan, 0.0, 1.0);
}

// An S-curve in odds space, 0 -> 0 and 1 -> 1, passing through (pivot, target).
vec3 sigmoid(Curve c, vec3 x) {
    const float pivot = clamp((log2(sceneMiddleGray) - c.evMin) / c.evSpan, pivotMargin, 1.0 - pivotMargin);
    const float target = pow(sceneMiddleGray, 1.0 / displayGamma);
    const float scale = pow(pivot / (1.0 - pivot), contrast) * (1.0 - target) / target;
    const vec3 odds = pow(x / max(1.0 - x, vec3(1e-6)), vec3(contrast));
    return odds / (odds + scale);
}

vec3 grade(Curve c, vec3 display) {
    vec3 graded = pow(max(display * c.slope + c.offset, vec3(0.0)), vec3(c.power));
    const float luma = dot(graded, vec3(0.2126, 0.7152, 0.0722));
    return clamp(luma + c.saturation * (graded - luma), 0.0, 1.0);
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
    const Curve c = curve();
    const vec3 display = grade(c, sigmoid(c, logEncode(c, max(hdr, vec3(0.0)))));
    const vec3 linear = pow(display, vec3(displayGamma));
    imageStore(outImage, pixel, vec4(srgbEncode(linear), 1.0));
}
