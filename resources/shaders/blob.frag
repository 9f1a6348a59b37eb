#version 460
// A translucent, slightly green goo: the scene behind it seen through the bent ray (from the copy of
// the HDR colour taken before the blob was drawn) and dimmed by the way through it, mixed with the
// ambient light it reflects at grazing angles, plus a sharp sun highlight.

#include "include/blob_draw.glsl"
#include "include/finite_filter.glsl"

layout(set = 0, binding = 0) uniform sampler2D storedHdrColor;

layout(location = 0) in vec3 worldPosition;
layout(location = 1) in vec3 worldNormal;
layout(location = 2) in vec4 surfaceExtra; // x: the strongest single metaball's field, y: the show clock

layout(location = 0) out vec4 outColor;

const float pi = 3.14159265;
const float refractiveIndex = 1.33;
const float lookBehind = 0.3;                    // how far along the bent ray the scene is looked up, units
const vec3 absorption = vec3(1.4, 0.35, 1.0);    // per unit of way through the goo
const float baseReflectance = 0.04;
const float roughness = 0.25;

// Where a world point lands in the framebuffer, as 0..1 coordinates with row 0 at the top (the
// passes draw with a flipped viewport).
vec2 screenCoordinates(vec3 world) {
    const vec4 clip = blobDraw.viewProjection * vec4(world, 1.0);
    const vec2 ndc = clip.xy / max(clip.w, 1e-6);
    return vec2(0.5 + 0.5 * ndc.x, 0.5 - 0.5 * ndc.y);
}

float ggxDistribution(float nh, float alpha) {
    const float a2 = alpha * alpha;
    const float d = nh * nh * (a2 - 1.0) + 1.0;
    return a2 / (pi * d * d);
}

float smithVisibility(float nl, float nv, float alpha) {
    const float k = alpha * 0.5;
    return 0.25 / ((nl * (1.0 - k) + k) * (nv * (1.0 - k) + k));
}

void main() {
    const vec3 view = normalize(blobDraw.cameraPosition - worldPosition);
    vec3 n = normalize(worldNormal);
    // Both faces are drawn: from inside the goo its inner side faces the camera.
    if (dot(n, view) < 0.0) {
        n = -n;
    }
    const float nv = clamp(dot(n, view), 1e-4, 1.0);

    // The way through is longer at grazing angles and where metaballs merge into necks.
    const vec3 bent = refract(-view, n, 1.0 / refractiveIndex);
    vec2 behindAt = screenCoordinates(worldPosition + bent * lookBehind);
    if (any(lessThan(behindAt, vec2(0.0))) || any(greaterThan(behindAt, vec2(1.0)))) {
        behindAt = gl_FragCoord.xy * blobDraw.invFramebufferSize;
    }
    const float shimmer = 1.0 + 0.15 * sin(surfaceExtra.y * 1.7 + dot(worldPosition, vec3(3.1, 4.3, 2.7)));
    const float way = lookBehind * (1.5 - 0.5 * clamp(surfaceExtra.x, 0.0, 1.0)) / nv;
    const vec3 behind = finiteBilinear(storedHdrColor, behindAt);
    const vec3 transmitted = behind * exp(-absorption * way * shimmer);

    const float fresnel = baseReflectance + (1.0 - baseReflectance) * pow(1.0 - nv, 5.0);
    const vec3 reflected = blobDraw.ambientColor;

    const vec3 l = blobDraw.sunDirection;
    const float nl = max(dot(n, l), 0.0);
    const vec3 h = normalize(l + view);
    const float nh = max(dot(n, h), 0.0);
    const float alpha = roughness * roughness;
    // With the sun behind the viewer, h is the sun's direction and their cosine can round past 1: the
    // Fresnel term's pow(1 - lh, 5) would be NaN.
    const float lh = clamp(dot(l, h), 0.0, 1.0);
    const float highlightFresnel = baseReflectance + (1.0 - baseReflectance) * pow(1.0 - lh, 5.0);
    const vec3 highlight =
        blobDraw.sunRadiance * (ggxDistribution(nh, alpha) * smithVisibility(nl, nv, alpha) * highlightFresnel * nl);

    outColor = vec4(mix(transmitted, reflected, fresnel) + highlight, 1.0);
}
