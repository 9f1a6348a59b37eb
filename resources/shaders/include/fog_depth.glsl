// How both fog programs read the scene depth at set 0, binding 0: the HDR depth attachment, which is
// multisampled when MSAA is on. Built with the macro MSAA_DEPTH, the programs read a multisampled
// attachment (sample 0); without it, a single-sample one.
#ifndef FOG_DEPTH_GLSL
#define FOG_DEPTH_GLSL

#include "depth.glsl"

#ifdef MSAA_DEPTH
layout(set = 0, binding = 0) uniform sampler2DMS sceneDepth;

ivec2 sceneDepthSize() {
    return textureSize(sceneDepth);
}

float sceneDepthAt(ivec2 pixel) {
    return texelFetch(sceneDepth, clamp(pixel, ivec2(0), sceneDepthSize() - 1), 0).r;
}
#else
layout(set = 0, binding = 0) uniform sampler2D sceneDepth;

ivec2 sceneDepthSize() {
    return textureSize(sceneDepth, 0);
}

float sceneDepthAt(ivec2 pixel) {
    return texelFetch(sceneDepth, clamp(pixel, ivec2(0), sceneDepthSize() - 1), 0).r;
}
#endif

// Where a view ray with no surface (the sky) ends for the fog.
const float FOG_SKY_DISTANCE = 1000.0;

// The view depth of a depth value, FOG_SKY_DISTANCE where there is no surface.
float fogViewDepth(float depth, float near) {
    return isSurface(depth) ? min(viewDistance(depth, near), FOG_SKY_DISTANCE) : FOG_SKY_DISTANCE;
}

// The depth a half-resolution fog texel stands for: the nearest of the 2 x 2 full-resolution
// pixels it covers (reverse Z: the greatest).
float fogTexelDepth(ivec2 texel) {
    const ivec2 pixel = texel * 2;
    return max(max(sceneDepthAt(pixel), sceneDepthAt(pixel + ivec2(1, 0))),
               max(sceneDepthAt(pixel + ivec2(0, 1)), sceneDepthAt(pixel + ivec2(1, 1))));
}

#endif
