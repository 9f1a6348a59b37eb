#version 460
// The lights of every froxel (include/froxels.glsl). One workgroup per grid cell, one invocation per
// depth slice. The lights are taken in rounds: first the whole group tests them against the cell's
// column (its four side planes and the depth range of the slices) and marks the ones that reach it;
// then every invocation walks the marks in index order and keeps those whose depth range overlaps
// its slice, so that a full froxel keeps the same, lowest-numbered lights every frame.

#include "include/froxels.glsl"
#include "include/light_model.glsl"

layout(local_size_x = 32, local_size_y = 1, local_size_z = 1) in; // FROXEL_SLICES

layout(set = 0, binding = 0, std430) writeonly buffer FroxelWords {
    uint froxelWords[];
};

layout(set = 0, binding = 1, std430) readonly buffer Lights {
    UberLight lights[];
};

// FogLightPushConstants, 112 bytes.
layout(push_constant) uniform FogLightPush {
    mat4 invView;
    vec4 cellToView; // pixel-to-view factors of the FROXEL_COLUMNS x FROXEL_ROWS grid
    vec3 cameraPosition;
    float near;
    vec3 cameraForward;
    uint reserved;
} push;

// Lights per round: one mark bit each.
const uint ROUND_LIGHTS = 1024u;
shared uint columnMarks[ROUND_LIGHTS / 32u];
shared float markedDepth[ROUND_LIGHTS];
shared float markedRadius[ROUND_LIGHTS];

void main() {
    const uvec2 cell = gl_WorkGroupID.xy;
    const uint slice = gl_LocalInvocationID.x;
    const mat4 view = inverse(push.invView);

    // The column's side planes through the eye, normals pointing inwards. Per unit of view depth the
    // cell spans x in [left, right] and y in [bottom, top] (row 0 is the top of the view).
    const vec4 f = push.cellToView;
    const float centreX = float(cell.x) * f.x + f.z;
    const float centreY = -(float(cell.y) * f.y + f.w);
    const float left = centreX - 0.5 * f.x;
    const float right = centreX + 0.5 * f.x;
    const float bottom = centreY - 0.5 * f.y;
    const float top = centreY + 0.5 * f.y;
    const vec3 planes[4] = vec3[](normalize(vec3(1.0, 0.0, left)), normalize(vec3(-1.0, 0.0, -right)),
                                  normalize(vec3(0.0, 1.0, bottom)), normalize(vec3(0.0, -1.0, -top)));

    const float sliceStart = froxelSliceStart(slice);
    const float sliceEnd = froxelSliceStart(slice + 1u);
    const uint first = froxelFirstWord(cell.y * FROXEL_COLUMNS + cell.x, slice);
    uint count = 0u;

    const uint lightCount = uint(lights.length());
    for (uint roundStart = 0u; roundStart < lightCount; roundStart += ROUND_LIGHTS) {
        columnMarks[slice] = 0u; // ROUND_LIGHTS / 32 words, one per invocation
        barrier();
        for (uint i = slice; i < ROUND_LIGHTS && roundStart + i < lightCount; i += FROXEL_SLICES) {
            const UberLight light = lights[roundStart + i];
            if (!lightIsActive(light)) {
                continue;
            }
            const vec3 position = (view * vec4(light.position, 1.0)).xyz;
            const float radius = light.radius;
            const float depth = -position.z;
            bool reaches = depth + radius > 0.0 && depth - radius < FROXEL_DEPTH_END;
            for (int p = 0; p < 4; ++p) {
                reaches = reaches && dot(planes[p], position) >= -radius;
            }
            if (reaches) {
                markedDepth[i] = depth;
                markedRadius[i] = radius;
                atomicOr(columnMarks[i / 32u], 1u << (i % 32u));
            }
        }
        barrier();
        for (uint word = 0u; word < ROUND_LIGHTS / 32u; ++word) {
            uint marks = columnMarks[word];
            while (marks != 0u && count < FROXEL_MAX_LIGHTS) {
                const uint i = word * 32u + uint(findLSB(marks));
                marks &= marks - 1u;
                if (markedDepth[i] + markedRadius[i] > sliceStart && markedDepth[i] - markedRadius[i] < sliceEnd) {
                    froxelWords[first + 1u + count] = roundStart + i;
                    ++count;
                }
            }
        }
        // The marks are cleared for the next round only after every invocation has read them.
        barrier();
    }
    froxelWords[first] = count;
}
