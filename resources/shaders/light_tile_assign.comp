#version 460

// One workgroup per 16 x 16-pixel tile: the tile's depth range from the scene depth, then every light
// tested against the tile's frustum between those depths. The list goes into the tile's words in the
// layout of include/lights.glsl. The lights are taken in rounds: the whole group marks the ones of
// the round that reach the tile, then each marked light goes to the slot given by the marks before
// it, so the list is in index order and a full tile keeps the same, lowest-numbered lights every frame.

#include "include/depth.glsl"
#include "include/lights.glsl"

layout(local_size_x = 16, local_size_y = 16, local_size_z = 1) in;

layout(set = 1, binding = 0) uniform sampler2D depthCopy;
layout(set = 1, binding = 1, std430) writeonly buffer LightTiles {
    uint lightTileWords[];
};

// LightTilePushConstants
layout(push_constant) uniform LightTilePush {
    mat4 inverseView;
    vec4 pixelToView;
    float near;
    float lightRangeFactor;
    vec2 reserved;
} params;

const uint NO_DEPTH_BITS = 0x7F7FFFFFu; // the largest finite float: above every depth
const uint TILE_INVOCATIONS = LIGHT_TILE_SIZE * LIGHT_TILE_SIZE;

// Lights per round: one mark bit each, four per invocation.
const uint ROUND_LIGHTS = 1024u;
const uint ROUND_WORDS = ROUND_LIGHTS / 32u;

shared uint nearestDepthBits;  // reverse Z: the largest depth is the nearest surface
shared uint farthestDepthBits;
shared mat4 view;
shared uint roundMarks[ROUND_WORDS];
shared uint marksBefore[ROUND_WORDS]; // marked lights in the words before each one

// The view-space side planes of a tile through the camera, normals pointing into the tile; a point
// p is inside where dot(plane, p) >= 0 for all four.
struct TileFrustum {
    vec3 left;
    vec3 right;
    vec3 top;
    vec3 bottom;
    float nearDistance;
    float farDistance;
};

bool sphereReachesPlane(vec3 plane, vec3 center, float radius) {
    return dot(plane, center) >= -radius * length(plane);
}

bool sphereReachesTile(TileFrustum tile, vec3 center, float radius) {
    const float distance = -center.z;
    return distance + radius >= tile.nearDistance && distance - radius <= tile.farDistance &&
           sphereReachesPlane(tile.left, center, radius) && sphereReachesPlane(tile.right, center, radius) &&
           sphereReachesPlane(tile.top, center, radius) && sphereReachesPlane(tile.bottom, center, radius);
}

bool lightReachesTile(TileFrustum tile, UberLight light) {
    const float radius = light.radius * params.lightRangeFactor;
    if (!lightIsActive(light) || radius <= 0.0 || all(equal(light.color, vec3(0.0)))) {
        return false;
    }
    return sphereReachesTile(tile, (view * vec4(light.position, 1.0)).xyz, radius);
}

TileFrustum tileFrustum(uvec2 firstPixel, uvec2 endPixel, float nearDepth, float farDepth) {
    // The tile's edges lie half a pixel before its first pixel centre and after its last one. At
    // distance d a view position is (s.x d, s.y d, -d), with s the scaled cell position.
    const vec4 f = params.pixelToView;
    const float leftEdge = (float(firstPixel.x) - 0.5) * f.x + f.z;
    const float rightEdge = (float(endPixel.x) - 0.5) * f.x + f.z;
    const float topEdge = -((float(firstPixel.y) - 0.5) * f.y + f.w);
    const float bottomEdge = -((float(endPixel.y) - 0.5) * f.y + f.w);
    TileFrustum tile;
    tile.left = vec3(1.0, 0.0, leftEdge);
    tile.right = vec3(-1.0, 0.0, -rightEdge);
    tile.top = vec3(0.0, -1.0, -topEdge);
    tile.bottom = vec3(0.0, 1.0, bottomEdge);
    tile.nearDistance = viewDistance(nearDepth, params.near);
    tile.farDistance = viewDistance(farDepth, params.near);
    return tile;
}

void main() {
    const uint invocation = gl_LocalInvocationIndex;
    const uvec2 size = uvec2(textureSize(depthCopy, 0));
    const uvec2 firstPixel = gl_WorkGroupID.xy * LIGHT_TILE_SIZE;
    const uvec2 endPixel = min(firstPixel + LIGHT_TILE_SIZE, size);
    const uint firstWord = lightTileFirstWord(firstPixel, size.x);

    if (invocation == 0u) {
        nearestDepthBits = 0u;
        farthestDepthBits = NO_DEPTH_BITS;
        view = inverse(params.inverseView);
    }
    barrier();

    // Depths are positive, so their bits order as the floats do. The sky counts for nothing.
    const uvec2 pixel = gl_GlobalInvocationID.xy;
    if (all(lessThan(pixel, size))) {
        const float depth = texelFetch(depthCopy, ivec2(pixel), 0).r;
        if (isSurface(depth)) {
            atomicMax(nearestDepthBits, floatBitsToUint(depth));
            atomicMin(farthestDepthBits, floatBitsToUint(depth));
        }
    }
    barrier();

    // Lights listed so far: every invocation holds the same count, so the rounds stay uniform.
    uint listed = 0u;
    if (nearestDepthBits != 0u) {
        const TileFrustum tile =
            tileFrustum(firstPixel, endPixel, uintBitsToFloat(nearestDepthBits), uintBitsToFloat(farthestDepthBits));
        const uint lightTotal = uint(lights.length());
        for (uint roundStart = 0u; roundStart < lightTotal && listed < LIGHT_TILE_MAX_LIGHTS;
             roundStart += ROUND_LIGHTS) {
            if (invocation < ROUND_WORDS) {
                roundMarks[invocation] = 0u;
            }
            barrier();
            const uint roundEnd = min(roundStart + ROUND_LIGHTS, lightTotal);
            for (uint index = roundStart + invocation; index < roundEnd; index += TILE_INVOCATIONS) {
                if (lightReachesTile(tile, lights[index])) {
                    const uint bit = index - roundStart;
                    atomicOr(roundMarks[bit / 32u], 1u << (bit % 32u));
                }
            }
            barrier();
            if (invocation < ROUND_WORDS) {
                uint before = 0u;
                for (uint word = 0u; word < invocation; ++word) {
                    before += uint(bitCount(roundMarks[word]));
                }
                marksBefore[invocation] = before;
            }
            barrier();
            // A marked light's slot: the lights listed in earlier rounds and the marks before its own.
            // Lights beyond the last word are dropped.
            for (uint bit = invocation; bit < ROUND_LIGHTS; bit += TILE_INVOCATIONS) {
                const uint marks = roundMarks[bit / 32u];
                const uint mask = 1u << (bit % 32u);
                if ((marks & mask) != 0u) {
                    const uint slot = listed + marksBefore[bit / 32u] + uint(bitCount(marks & (mask - 1u)));
                    if (slot < LIGHT_TILE_MAX_LIGHTS) {
                        lightTileWords[firstWord + 1u + slot] = roundStart + bit;
                    }
                }
            }
            listed += marksBefore[ROUND_WORDS - 1u] + uint(bitCount(roundMarks[ROUND_WORDS - 1u]));
            // The marks are cleared for the next round only after every invocation has read them.
            barrier();
        }
    }

    if (invocation == 0u) {
        lightTileWords[firstWord] = min(listed, LIGHT_TILE_MAX_LIGHTS);
    }
}
