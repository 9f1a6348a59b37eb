#version 460

#extension GL_EXT_samplerless_texture_functions : require

// Horizon-based ambient occlusion. For every pixel of the occlusion image: SLICES planes through the
// view ray, turned by the blue noise; in each, SAMPLES depth samples on both sides find the highest
// horizon within the radius, and the cosine-weighted visible arc between the two horizons is
// integrated about the surface normal. The visibility is that integral over the one of the open
// hemisphere in the same slices: exactly 1 where nothing occludes.

#include "include/depth.glsl"

layout(local_size_x = 8, local_size_y = 8, local_size_z = 1) in;

layout(constant_id = 0) const int SLICES = 3;
layout(constant_id = 1) const int SAMPLES = 6;
layout(constant_id = 2) const int BENT_NORMALS = 0;

// SsaoSamplingBlock
layout(set = 0, binding = 0) uniform SsaoSampling {
    mat4 projection;
    vec4 pixelToView; // over the pixels of the occlusion image
    float near;
    float radius;
    float depthBias;
    uint reserved;
} params;
layout(set = 0, binding = 1) uniform sampler2D depthCopy;
// Red: visibility; with bent normals green, blue, alpha: the bent normal in view space, n * 0.5 + 0.5.
layout(set = 0, binding = 2) uniform writeonly image2D occlusion;
// Red turns the slices, green shifts the samples along them.
layout(set = 0, binding = 3) uniform texture2D blueNoise;

const float PI = 3.14159265358979;
const float HALF_PI = 1.5707963267949;

ivec2 depthSize;
vec2 depthTexelsPerPixel;

// The view position of the surface seen at a depth texel, `extraDistance` farther along its ray;
// false for the sky and outside the screen.
bool surfaceAt(ivec2 texel, float extraDistance, out vec3 position) {
    position = vec3(0.0);
    if (any(lessThan(texel, ivec2(0))) || any(greaterThanEqual(texel, depthSize))) {
        return false;
    }
    const float depth = texelFetch(depthCopy, texel, 0).r;
    if (!isSurface(depth)) {
        return false;
    }
    // The texel's centre in the occlusion image's pixel coordinates, which the factors are for.
    const vec2 cell = (vec2(texel) + 0.5) / depthTexelsPerPixel - 0.5;
    position = viewPositionFromCell(cell, params.pixelToView, viewDistance(depth, params.near) + extraDistance);
    return true;
}

// From the neighbouring texels, on each axis the one nearer in depth, so that a silhouette behind or
// in front does not bend the normal. Facing the viewer when a whole axis is missing.
vec3 surfaceNormal(ivec2 texel, vec3 center) {
    vec3 left, right, up, down;
    const bool hasLeft = surfaceAt(texel + ivec2(-1, 0), 0.0, left);
    const bool hasRight = surfaceAt(texel + ivec2(1, 0), 0.0, right);
    const bool hasUp = surfaceAt(texel + ivec2(0, -1), 0.0, up);
    const bool hasDown = surfaceAt(texel + ivec2(0, 1), 0.0, down);
    if (!(hasLeft || hasRight) || !(hasUp || hasDown)) {
        return normalize(-center);
    }
    const bool useLeft = hasLeft && (!hasRight || abs(left.z - center.z) < abs(right.z - center.z));
    const bool useUp = hasUp && (!hasDown || abs(up.z - center.z) < abs(down.z - center.z));
    const vec3 across = useLeft ? center - left : right - center; // towards +x on screen
    const vec3 downwards = useUp ? center - up : down - center;   // towards +y on screen (down)
    vec3 normal = normalize(cross(downwards, across));
    return dot(normal, center) > 0.0 ? -normal : normal;
}

// The cosine-weighted visible arc from the normal's angle n to the horizon angle h, both measured in
// the slice from the direction to the viewer.
float visibleArc(float h, float n) {
    return 0.25 * (-cos(2.0 * h - n) + cos(n) + 2.0 * h * sin(n));
}

void main() {
    const ivec2 pixel = ivec2(gl_GlobalInvocationID.xy);
    const ivec2 size = imageSize(occlusion);
    if (any(greaterThanEqual(pixel, size))) {
        return;
    }
    depthSize = textureSize(depthCopy, 0);
    depthTexelsPerPixel = vec2(depthSize) / vec2(size);
    const vec4 open = vec4(1.0, 0.5, 0.5, 1.0); // nothing occluded, bent normal towards the viewer

    const ivec2 centerTexel = ivec2((vec2(pixel) + 0.5) * depthTexelsPerPixel);
    vec3 center;
    if (!surfaceAt(centerTexel, 0.0, center)) {
        imageStore(occlusion, pixel, open);
        return;
    }
    const vec3 toViewer = normalize(-center);
    const vec3 normal = surfaceNormal(centerTexel, center);
    // pixelToView.x is the view size of one pixel at distance 1.
    const float radiusPixels = params.radius / (-center.z * params.pixelToView.x);
    if (!(radiusPixels >= 1.0)) {
        imageStore(occlusion, pixel, open);
        return;
    }

    const vec2 noise = texelFetch(blueNoise, pixel % textureSize(blueNoise, 0), 0).rg;
    const int slices = max(SLICES, 1);
    const int samples = max(SAMPLES, 1);
    float visible = 0.0;
    float unoccluded = 0.0;
    vec3 bentNormal = vec3(0.0);
    for (int slice = 0; slice < slices; ++slice) {
        const float angle = (float(slice) + noise.r) * PI / float(slices);
        const vec2 screenDirection = vec2(cos(angle), sin(angle)); // y down
        const vec3 direction = vec3(screenDirection.x, -screenDirection.y, 0.0);
        // The slice plane holds the view ray and the screen direction.
        const vec3 sliceAxis = normalize(direction - dot(direction, toViewer) * toViewer);
        const vec3 planeNormal = cross(sliceAxis, toViewer);
        const vec3 projectedNormal = normal - planeNormal * dot(normal, planeNormal);
        const float projectedLength = length(projectedNormal);
        if (projectedLength < 1e-4) {
            continue;
        }
        const float cosN = clamp(dot(projectedNormal, toViewer) / projectedLength, -1.0, 1.0);
        const float n = (dot(projectedNormal, sliceAxis) < 0.0 ? -1.0 : 1.0) * acos(cosN);

        // side 0 steps against the screen direction, side 1 along it; both start at the tangent plane.
        vec2 horizonCos = vec2(cos(n - HALF_PI), cos(n + HALF_PI));
        for (int side = 0; side < 2; ++side) {
            const float lowest = horizonCos[side];
            float highest = lowest;
            const vec2 step = screenDirection * (side == 0 ? -1.0 : 1.0);
            for (int i = 0; i < samples; ++i) {
                const float along = max((float(i) + noise.g) / float(samples) * radiusPixels, 1.0);
                const ivec2 texel = ivec2(floor((vec2(pixel) + 0.5 + step * along) * depthTexelsPerPixel));
                vec3 position;
                if (!surfaceAt(texel, params.depthBias, position)) {
                    continue;
                }
                const vec3 toSample = position - center;
                const float distance = length(toSample);
                if (distance < 1e-6) {
                    continue;
                }
                // Occluders fade out over the outer half of the radius.
                const float weight = clamp(2.0 * (1.0 - distance / params.radius), 0.0, 1.0);
                highest = max(highest, mix(lowest, dot(toSample, toViewer) / distance, weight));
            }
            horizonCos[side] = highest;
        }
        // The horizons as angles from the viewer direction, no lower than the tangent plane. A sample
        // almost on the view ray gives a cosine that can round past 1: acos would be NaN.
        horizonCos = clamp(horizonCos, -1.0, 1.0);
        const float h0 = n + max(-acos(horizonCos[0]) - n, -HALF_PI);
        const float h1 = n + min(acos(horizonCos[1]) - n, HALF_PI);
        const float arc = visibleArc(h0, n) + visibleArc(h1, n);
        visible += projectedLength * arc;
        unoccluded += projectedLength * (cosN + n * sin(n));
        if (BENT_NORMALS != 0) {
            const float middle = 0.5 * (h0 + h1);
            bentNormal += projectedLength * arc * (cos(middle) * toViewer + sin(middle) * sliceAxis);
        }
    }
    const float visibility = unoccluded > 0.0 ? clamp(visible / unoccluded, 0.0, 1.0) : 1.0;
    vec4 result = vec4(visibility, 0.0, 0.0, 1.0);
    if (BENT_NORMALS != 0) {
        const float bentLength = length(bentNormal);
        result.gba = (bentLength > 1e-6 ? bentNormal / bentLength : normal) * 0.5 + 0.5;
    }
    imageStore(occlusion, pixel, result);
}
