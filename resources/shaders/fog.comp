#version 460
// Height fog at half resolution: each texel marches its view ray from the eye to the scene depth
// and writes the light the fog scatters toward the eye (rgb) and the transmittance to the surface
// behind it (a). The medium's extinction is density * exp(-heightFalloff * height), grey; what it
// scatters is tinted by the fog colour: the sun through the shadow cascades (Henyey-Greenstein
// phase with g), the ambient light, and the lights listed in the froxels (isotropic).
//
// The march steps through the fog's optical depth, not its length: each step holds about
// targetStepContribution of the light, but at least an even share of the optical depth left before
// the fog hides everything behind, so the samples go where the fog is and shows (the thin layer
// under a camera high above it, the first metres of a ray into thick fog, not the hidden rest of a
// ray to the sky) and the march always reaches the surface or that depth. The transmittance of each
// step is exact for the height profile; the light scattered in it is taken at a jittered point that
// splits the step's scattering in the jitter's proportion, and integrated exactly against that
// transmittance, so a homogeneous slab gives exactly exp(-density * length).

#extension GL_EXT_nonuniform_qualifier : require
#extension GL_EXT_samplerless_texture_functions : require

#include "include/fog_depth.glsl"
#include "include/froxels.glsl"
#include "include/light_model.glsl"

layout(local_size_x = 8, local_size_y = 8, local_size_z = 1) in;

layout(set = 0, binding = 1, rgba16f) writeonly uniform image2D fogResult;

const uint FOG_CASCADE_COUNT = 5u;

// Compared GREATER_OR_EQUAL: a point at least as near the sun as the stored occluder is lit.
layout(set = 0, binding = 2) uniform sampler2DShadow shadowMaps[FOG_CASCADE_COUNT];

// FogCascadeRecord, 80 bytes.
struct FogCascade {
    mat4 viewToCascadeClip; // camera view space to the cascade's clip space
    vec4 rect; // min x, min y, max x, max y of the map's square in the sun basis, relative to the camera
};

layout(set = 0, binding = 3, std140) uniform FogCascades {
    FogCascade cascades[FOG_CASCADE_COUNT];
};

layout(set = 0, binding = 4, std430) readonly buffer Lights {
    UberLight lights[];
};

layout(set = 0, binding = 5, std430) readonly buffer FroxelWords {
    uint froxelWords[];
};

// The ambient occlusion's blue-noise texture; its red channel jitters the steps.
layout(set = 0, binding = 6) uniform texture2D blueNoise;

// FogSamplePushConstants, 208 bytes. Directions are in camera view space.
layout(push_constant) uniform FogSamplePush {
    mat4 invView;
    vec4 pixelToView; // for the fog result's size
    vec3 sunUp;       // sun basis column 1
    float near;
    vec3 sunRight; // sun basis column 0
    float density;
    vec3 sunRadiance;
    float targetStepContribution;
    vec3 ambientColor;
    float cameraHeight;
    vec3 worldUp;
    float heightFalloff;
    vec3 fogColor;
    int samples;
    vec3 sunDirection; // toward the sun
    float g;
    vec3 cameraPosition;
    uint frameIndex;
} push;

const float PI = 3.14159265358979;

// Light arriving from direction -lightTravel scattered toward the eye along -viewDirection.
float henyeyGreenstein(float cosAngle, float g) {
    const float g2 = g * g;
    return (1.0 - g2) / (4.0 * PI * pow(max(1.0 + g2 - 2.0 * g * cosAngle, 1e-6), 1.5));
}

// Three well-mixed 32-bit words from three (the pcg3d hash of Jarzynski and Olano).
uvec3 hash3(uvec3 v) {
    v = v * 1664525u + 1013904223u;
    v.x += v.y * v.z;
    v.y += v.z * v.x;
    v.z += v.x * v.y;
    v ^= v >> 16u;
    v.x += v.y * v.z;
    v.y += v.z * v.x;
    v.z += v.x * v.y;
    return v;
}

// The share in [0, 1) of each step's light that lies before the point that samples it. Blue noise:
// neighbouring texels differ as much as they can, so the grain of few steps is as fine as it can be,
// with neither the clumps of white noise nor the lattice of a regular pattern. The texture is laid
// over the picture in tiles, each read from its own place in the texture and with its own value
// added (modulo 1), both new every frame, so that neither the tiles nor the frames repeat.
float jitter(uvec2 texel) {
    const uvec2 size = uvec2(textureSize(blueNoise, 0));
    const uvec3 random = hash3(uvec3(texel / size, push.frameIndex));
    const float noise = texelFetch(blueNoise, ivec2((texel + random.xy) % size), 0).r;
    return fract(noise + float(random.z >> 8u) * (1.0 / 16777216.0));
}

// Along a ray the extinction is density * exp(-exponent), where the exponent heightFalloff * height
// changes linearly, by `rate` per unit of length. Optical depths and lengths below are closed forms
// evaluated through logarithms: high above the fog the extinction underflows while the exponential
// toward the ground overflows, and their product must stay finite and exact.

// Beyond any ray: what a stretch is when the fog ahead never holds the optical depth asked for.
const float FOG_UNREACHED = 1e30;
// Optical depths and lengths are held below exp(FOG_LOG_LIMIT): finite, and as good as opaque or endless.
const float FOG_LOG_LIMIT = 80.0;
// The optical depth past which nothing shows through (a transmittance of 1e-4).
const float FOG_OPAQUE_DEPTH = 9.2103404;

// log(1 + x) for x > -1, without losing small x (nor reaching log(0) when x rounds to -1).
float logOnePlus(float x) {
    return abs(x) < 1e-4 ? x * (1.0 - 0.5 * x) : log(max(1.0 + x, 1e-30));
}

// The optical depth of `stretch` units of the ray from a point with `exponent`: the extinction at
// the stretch's densest end times the stretch times (1 - exp(-c)) / c, with c the exponent's change.
float opticalDepth(float exponent, float rate, float stretch) {
    const float change = abs(rate) * stretch;
    const float densest = exponent + min(rate * stretch, 0.0);
    const float spread = change < 1e-3 ? 1.0 - 0.5 * change : (1.0 - exp(-change)) / change;
    const float scale = push.density * stretch * spread;
    return scale > 0.0 ? exp(min(log(scale) - densest, FOG_LOG_LIMIT)) : 0.0;
}

// The stretch of the ray from a point with `exponent` that holds the optical depth `depth` (> 0);
// FOG_UNREACHED when the thinning fog ahead holds less.
float stretchHolding(float exponent, float rate, float depth) {
    const float atStart = log(depth / push.density) + exponent; // log of the stretch without the change
    if (abs(rate) < 1e-20) {
        return exp(min(atStart, FOG_LOG_LIMIT));
    }
    const float z = atStart + log(abs(rate)); // log of the exponent's change over that stretch
    if (rate > 0.0) {
        return z >= 0.0 ? FOG_UNREACHED : -logOnePlus(-exp(z)) / rate;
    }
    return (z > 20.0 ? z : logOnePlus(exp(z))) / -rate;
}

// 1 where the sun reaches the point, 0 in full shadow; points outside every cascade are lit.
float sunVisibility(vec3 viewPosition) {
    const vec2 acrossSun = vec2(dot(push.sunRight, viewPosition), dot(push.sunUp, viewPosition));
    for (uint i = 0u; i < FOG_CASCADE_COUNT; ++i) {
        const vec4 rect = cascades[i].rect;
        if (rect.x < rect.z && all(greaterThanEqual(acrossSun, rect.xy)) && all(lessThanEqual(acrossSun, rect.zw))) {
            const vec4 clip = cascades[i].viewToCascadeClip * vec4(viewPosition, 1.0);
            return texture(shadowMaps[nonuniformEXT(i)], vec3(clip.xy * 0.5 + 0.5, clip.z));
        }
    }
    return 1.0;
}

// The radiance of the froxel's lights at the point, scattered evenly in every direction.
vec3 froxelLights(uint cell, vec3 viewPosition) {
    const int slice = froxelSliceAt(-viewPosition.z);
    if (slice < 0) {
        return vec3(0.0);
    }
    const uint first = froxelFirstWord(cell, uint(slice));
    if (first + FROXEL_SLICE_WORDS > uint(froxelWords.length())) {
        return vec3(0.0);
    }
    const uint count = min(froxelWords[first], FROXEL_MAX_LIGHTS);
    const vec3 worldPosition = (push.invView * vec4(viewPosition, 1.0)).xyz;
    vec3 radiance = vec3(0.0);
    for (uint i = 0u; i < count; ++i) {
        const uint index = froxelWords[first + 1u + i];
        if (index < uint(lights.length())) {
            radiance += lightRadiance(lights[index], worldPosition);
        }
    }
    return radiance / (4.0 * PI);
}

void main() {
    const uvec2 texel = gl_GlobalInvocationID.xy;
    const uvec2 size = uvec2(imageSize(fogResult));
    if (any(greaterThanEqual(texel, size))) {
        return;
    }

    // The ray through the texel's centre, per unit of view depth, and its length to the surface.
    const vec3 rayPerDepth = viewPositionFromCell(vec2(texel), push.pixelToView, 1.0);
    const vec3 direction = normalize(rayPerDepth);
    const float rayLength = fogViewDepth(fogTexelDepth(ivec2(texel)), push.near) * length(rayPerDepth);

    const int steps = max(push.samples, 1);
    const float stepExtinction = -log(1.0 - clamp(push.targetStepContribution, 1e-4, 0.99));
    const uint cell = froxelCellAt((vec2(texel) + 0.5) / vec2(size));
    const vec3 sunScattered = push.sunRadiance * henyeyGreenstein(dot(direction, push.sunDirection),
                                                                  clamp(push.g, -0.99, 0.99));
    const bool sunShines = any(greaterThan(sunScattered, vec3(0.0)));
    const float offset = jitter(texel);

    const float startExponent = push.heightFalloff * push.cameraHeight;
    const float rate = push.heightFalloff * dot(direction, push.worldUp);
    // The optical depth that the steps share out: up to the surface, or to where nothing behind shows.
    const float reach =
        push.density > 0.0 ? min(opticalDepth(startExponent, rate, rayLength), FOG_OPAQUE_DEPTH) : 0.0;

    vec3 light = vec3(0.0);
    float transmittance = 1.0;
    float travelled = 0.0;
    float crossed = 0.0; // optical depth
    for (int i = 0; i < steps && travelled < rayLength && push.density > 0.0; ++i) {
        const float exponent = startExponent + rate * travelled;
        const float remaining = rayLength - travelled;
        const float share = max(stepExtinction, (reach - crossed) / float(steps - i));
        const float stretch = stretchHolding(exponent, rate, share);
        const bool cut = i == steps - 1 || stretch >= remaining;
        const float stepLength = cut ? remaining : stretch;
        const float stepDepth = cut ? opticalDepth(exponent, rate, stepLength) : share;
        const float stepTransmittance = exp(-stepDepth);

        // The point before which the step scatters the share `offset` of its light; in a thin step
        // over little change of height that is as good as the same share of its length.
        float sampleAt = offset * stepLength;
        if (stepDepth > 0.2 || abs(rate) * stepLength > 0.05) {
            const float depthToSample = -logOnePlus(-offset * (1.0 - stepTransmittance));
            sampleAt = depthToSample > 0.0 ? min(stretchHolding(exponent, rate, depthToSample), stepLength) : sampleAt;
        }
        const vec3 position = direction * (travelled + sampleAt);
        vec3 scattered = push.ambientColor + froxelLights(cell, position);
        if (sunShines) {
            scattered += sunScattered * sunVisibility(position);
        }
        light += transmittance * (1.0 - stepTransmittance) * push.fogColor * scattered;
        transmittance *= stepTransmittance;
        crossed += stepDepth;
        travelled += stepLength;
        if (transmittance < 1e-4) {
            break; // nothing behind shows through
        }
    }
    imageStore(fogResult, ivec2(texel), vec4(light, transmittance));
}
