#version 460
// Brings the half-resolution fog to full resolution and lays it over the HDR colour in place:
// colour * transmittance + in-scattered light. Each pixel blends its four nearest fog texels
// bilinearly, each weighed down by how far its depth lies from the pixel's, so fog does not bleed
// across silhouettes; when no texel lies near the pixel's depth, the one nearest in depth is taken.

#include "include/fog_depth.glsl"

layout(local_size_x = 8, local_size_y = 8, local_size_z = 1) in;

layout(set = 0, binding = 1) uniform sampler2D fogResult;
layout(set = 0, binding = 2, rgba16f) uniform image2D hdrColor;

// FogFilterPushConstants, 8 bytes.
layout(push_constant) uniform FogFilterPush {
    float near;
    float depthSharpness; // how fast a texel's weight falls with its relative depth difference
} push;

void main() {
    const ivec2 pixel = ivec2(gl_GlobalInvocationID.xy);
    const ivec2 size = imageSize(hdrColor);
    if (any(greaterThanEqual(pixel, size))) {
        return;
    }

    const ivec2 fogSize = textureSize(fogResult, 0);
    const float depth = fogViewDepth(sceneDepthAt(pixel), push.near);
    const vec2 position = (vec2(pixel) + 0.5) * vec2(fogSize) / vec2(size) - 0.5;
    const vec2 base = floor(position);
    const vec2 fraction = position - base;

    vec4 fog = vec4(0.0);
    float weightSum = 0.0;
    vec4 nearestInDepth = vec4(0.0, 0.0, 0.0, 1.0);
    float smallestDifference = 1e30;
    for (int tap = 0; tap < 4; ++tap) {
        const ivec2 offset = ivec2(tap & 1, tap >> 1);
        const ivec2 texel = clamp(ivec2(base) + offset, ivec2(0), fogSize - 1);
        const vec2 bilinear = mix(1.0 - fraction, fraction, vec2(offset));
        const float difference = abs(fogViewDepth(fogTexelDepth(texel), push.near) - depth) / depth;
        const vec4 value = texelFetch(fogResult, texel, 0);
        const float weight = bilinear.x * bilinear.y * exp(-push.depthSharpness * difference);
        fog += weight * value;
        weightSum += weight;
        if (difference < smallestDifference) {
            smallestDifference = difference;
            nearestInDepth = value;
        }
    }
    fog = weightSum > 1e-4 ? fog / weightSum : nearestInDepth;

    const vec4 color = imageLoad(hdrColor, pixel);
    imageStore(hdrColor, pixel, vec4(color.rgb * fog.a + fog.rgb, color.a));
}
