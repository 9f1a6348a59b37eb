#version 460

// One direction of the separable, depth-aware blur of the ambient occlusion: a Gaussian over nine
// pixels whose weights fall off with the relative depth difference to the centre, so that occlusion
// does not bleed across depth edges. The visibility is raised to the pushed exponent as it is written.

#include "include/depth.glsl"

layout(local_size_x = 16, local_size_y = 16, local_size_z = 1) in;

layout(constant_id = 0) const int BENT_NORMALS = 0;

layout(set = 0, binding = 0) uniform sampler2D occlusionIn;
layout(set = 0, binding = 1) uniform sampler2D depthCopy;
layout(set = 0, binding = 2) uniform writeonly image2D occlusionOut;

// SsaoFilterPushConstants
layout(push_constant) uniform SsaoFilterPush {
    vec2 direction;
    float near;
    float sharpness;
    float exponent;
} params;

const int TAPS = 4; // on each side
const float SIGMA = 2.0;

vec2 occlusionSize;

// The view distance of the scene under the centre of an occlusion pixel; 0 for the sky and outside
// the screen (the depth sampler's border is 0).
float distanceAt(vec2 pixel) {
    const float depth = textureLod(depthCopy, (pixel + 0.5) / occlusionSize, 0.0).r;
    return isSurface(depth) ? viewDistance(depth, params.near) : 0.0;
}

void main() {
    const ivec2 pixel = ivec2(gl_GlobalInvocationID.xy);
    if (any(greaterThanEqual(pixel, imageSize(occlusionOut)))) {
        return;
    }
    occlusionSize = vec2(textureSize(occlusionIn, 0));
    const vec2 center = vec2(pixel);
    const float centerDistance = distanceAt(center);

    vec4 sum = textureLod(occlusionIn, (center + 0.5) / occlusionSize, 0.0);
    if (centerDistance > 0.0) {
        float weightSum = 1.0;
        for (int i = -TAPS; i <= TAPS; ++i) {
            const vec2 tap = center + params.direction * float(i);
            if (i == 0 || any(lessThan(tap, vec2(0.0))) || any(greaterThanEqual(tap, occlusionSize))) {
                continue;
            }
            const float distance = distanceAt(tap);
            if (distance <= 0.0) {
                continue;
            }
            const float relative = (distance - centerDistance) * params.sharpness / centerDistance;
            const float weight = exp(-float(i * i) / (2.0 * SIGMA * SIGMA) - relative * relative);
            sum += weight * textureLod(occlusionIn, (tap + 0.5) / occlusionSize, 0.0);
            weightSum += weight;
        }
        sum /= weightSum;
    }
    const float visibility = pow(clamp(sum.r, 1e-4, 1.0), max(params.exponent, 0.0));
    imageStore(occlusionOut, pixel, BENT_NORMALS != 0 ? vec4(visibility, sum.gba) : vec4(visibility, 0.0, 0.0, 1.0));
}
