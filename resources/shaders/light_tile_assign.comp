#version 460

// One workgroup per 16 x 16-pixel tile: the tile's depth range from the scene depth, then every light
// tested against the tile's frustum between those depths. The list goes into the tile's words in the
// layout of include/lights.glsl. The whole group first marks the lights that reach the tile, one bit
// each; then every invocation lists the lights of its word of marks after those of the words before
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

// The lights that are listed in index order: one word of marks per invocation. (A loop of rounds
// around the barrier would make every tile slower on a CPU device.)
const uint MARKED_LIGHTS = TILE_INVOCATIONS * 32u;

shared uint nearestDepthBits;  // reverse Z: the largest depth is the nearest surface
shared uint farthestDepthBits;
shared mat4 view;
shared uint lightMarks[TILE_INVOCATIONS];
shared uint markedCount;
shared uint laterCount; // lights past MARKED_LIGHTS that reach the tile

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
        markedCount = 0u;
        laterCount = 0u;
    }
    lightMarks[invocation] = 0u;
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

    if (nearestDepthBits != 0u) {
        const TileFrustum tile =
            tileFrustum(firstPixel, endPixel, uintBitsToFloat(nearestDepthBits), uintBitsToFloat(farthestDepthBits));
        const uint lightTotal = uint(lights.length());
        for (uint index = invocation; index < min(lightTotal, MARKED_LIGHTS); index += TILE_INVOCATIONS) {
            if (lightReachesTile(tile, lights[index])) {
                atomicOr(lightMarks[index / 32u], 1u << (index % 32u));
                atomicAdd(markedCount, 1u);
            }
        }
        barrier();

        // A light's slot is the number of marks before its own. Lights beyond the last word are dropped.
        uint marks = lightMarks[invocation];
        if (marks != 0u) {
            uint slot = 0u;
            for (uint word = 0u; word < invocation; ++word) {
                slot += uint(bitCount(lightMarks[word]));
            }
            for (; marks != 0u && slot < LIGHT_TILE_MAX_LIGHTS; marks &= marks - 1u, ++slot) {
                lightTileWords[firstWord + 1u + slot] = invocation * 32u + uint(findLSB(marks));
            }
        }

        // Scenes of thousands of lights: the ones past the marks follow, in the order the counter
        // gives, while there is room.
        const uint marked = markedCount;
        if (marked < LIGHT_TILE_MAX_LIGHTS) {
            for (uint index = MARKED_LIGHTS + invocation; index < lightTotal; index += TILE_INVOCATIONS) {
                if (lightReachesTile(tile, lights[index])) {
                    const uint slot = marked + atomicAdd(laterCount, 1u);
                    if (slot < LIGHT_TILE_MAX_LIGHTS) {
                        lightTileWords[firstWord + 1u + slot] = index;
                    }
                }
            }
        }
    }
    barrier();

    if (invocation == 0u) {
        lightTileWords[firstWord] = min(markedCount + laterCount, LIGHT_TILE_MAX_LIGHTS);
    }
}
