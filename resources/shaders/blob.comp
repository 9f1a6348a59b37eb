#version 460
// The metaballs' surface in one domain by marching cubes: one invocation per voxel finds where the
// summed field crosses the iso value, writes those triangles into the domain's vertex slots and adds
// their vertices to the domain's indirect draw command.
//
// The triangles come from walking the voxel's faces rather than from case tables: on each face the
// surface's boundary runs from every edge where the walk leaves the inside to the edge where it
// enters it again, and the closed loops of those steps are the surface's polygons. A face with two
// diagonal inside corners joins them when its centre is inside. Both voxels sharing a face decide
// alike, so the surface has no holes between voxels, nor between domains: corner positions come
// from the grid's integer coordinates, and a metaball missing from a neighbour's members adds
// exactly nothing at the shared corners.

#include "include/blob.glsl"

layout(local_size_x = 4, local_size_y = 4, local_size_z = 4) in;

layout(set = 0, binding = 0, std430) readonly buffer Metaballs {
    Metaball metaballs[];
};
// The domain's own vertex slots: the binding starts at its first vertex.
layout(set = 0, binding = 1, std430) writeonly buffer Vertices {
    BlobVertex vertices[];
};
layout(set = 0, binding = 2, std430) buffer DrawCommands {
    DrawIndirectCommand commands[];
};
layout(set = 0, binding = 3, std430) readonly buffer Members {
    uint members[];
};

// BlobComputePushConstants (64 bytes).
layout(push_constant) uniform Push {
    vec3 aabbMin;
    float voxelSize;
    vec3 aabbMax;
    float time;
    vec3 origin;
    uint memberOffset;
    uint memberCount;
    float isoParameter;
    uint domainIndex;
    uint firstVertex; // where the vertex binding starts (its dynamic offset)
} push;

// blob::vertexSlotsPerDomain.
const uint vertexCapacity = 3072u;

// Corner c of a voxel lies at (c & 1, (c >> 1) & 1, c >> 2). Edge e runs from its lower corner .x to
// its upper corner .y: x edges, then y edges, then z edges.
const ivec2 edgeCorners[12] = ivec2[12](ivec2(0, 1), ivec2(2, 3), ivec2(4, 5), ivec2(6, 7), ivec2(0, 2), ivec2(1, 3),
                                        ivec2(4, 6), ivec2(5, 7), ivec2(0, 4), ivec2(1, 5), ivec2(2, 6), ivec2(3, 7));
// The corners of each face (-x, +x, -y, +y, -z, +z) counter-clockwise seen from outside the voxel, and
// the edges between them: faceEdges[f][k] joins corners k and k + 1. Each edge is walked once in
// each direction by its two faces.
const ivec4 faceCorners[6] = ivec4[6](ivec4(0, 4, 6, 2), ivec4(1, 3, 7, 5), ivec4(0, 1, 5, 4), ivec4(2, 6, 7, 3),
                                      ivec4(0, 2, 3, 1), ivec4(4, 5, 7, 6));
const ivec4 faceEdges[6] = ivec4[6](ivec4(8, 6, 10, 4), ivec4(5, 11, 7, 9), ivec4(0, 9, 2, 8), ivec4(10, 3, 11, 1),
                                    ivec4(4, 1, 5, 0), ivec4(2, 7, 3, 6));

// The metaball's position in its own unit space, where its radii apply unscaled.
vec3 local(Metaball m, vec3 x) {
    return (x - m.position) / m.scale;
}

// 1 within the base radius, falling smoothly to 0 at the max radius.
float weight(Metaball m, vec3 x) {
    const float r = length(local(m, x));
    if (r <= m.baseRadius) {
        return 1.0;
    }
    if (r >= m.maxRadius) {
        return 0.0;
    }
    const float s = (r - m.baseRadius) / (m.maxRadius - m.baseRadius);
    const float t = 1.0 - s * s;
    return t * t * t;
}

vec3 weightGradient(Metaball m, vec3 x) {
    const vec3 q = local(m, x);
    const float r = length(q);
    if (r <= m.baseRadius || r >= m.maxRadius) {
        return vec3(0.0);
    }
    const float span = m.maxRadius - m.baseRadius;
    const float s = (r - m.baseRadius) / span;
    const float t = 1.0 - s * s;
    const float slope = -6.0 * s * t * t / span; // d weight / d r
    return slope * q / (r * m.scale);
}

Metaball member(uint i) {
    return metaballs[members[push.memberOffset + i]];
}

float field(vec3 x) {
    float sum = 0.0;
    for (uint i = 0u; i < push.memberCount; ++i) {
        sum += weight(member(i), x);
    }
    return sum;
}

BlobVertex edgeVertex(int edge, float values[8], vec3 positions[8], vec3 voxelGradient) {
    const ivec2 ends = edgeCorners[edge];
    const float t = (push.isoParameter - values[ends.x]) / (values[ends.y] - values[ends.x]);
    const vec3 p = mix(positions[ends.x], positions[ends.y], t);

    vec3 gradient = vec3(0.0);
    float strongest = 0.0;
    for (uint i = 0u; i < push.memberCount; ++i) {
        const Metaball m = member(i);
        gradient += weightGradient(m, p);
        strongest = max(strongest, weight(m, p));
    }
    // Where the metaballs' slopes cancel, the voxel's own corner differences still give a side.
    if (dot(gradient, gradient) < 1e-20) {
        gradient = voxelGradient;
    }
    BlobVertex v;
    v.position = p - push.origin;
    v.padding0 = 0.0;
    v.normal = dot(gradient, gradient) > 0.0 ? -normalize(gradient) : vec3(0.0, 1.0, 0.0);
    v.padding1 = 0.0;
    v.extra = vec4(strongest, push.time, 0.0, 0.0);
    return v;
}

// The field at the 5 x 5 x 5 voxel corners of the workgroup's 4 x 4 x 4 voxels, each evaluated once.
shared float groupCorners[125];

ivec3 cornerOffset(int c) {
    return ivec3(c & 1, (c >> 1) & 1, c >> 2);
}

// Grid corners lie at whole multiples of the voxel size from the origin, whichever domain asks.
vec3 cornerPosition(ivec3 gridCorner) {
    return push.origin + vec3(gridCorner) * push.voxelSize;
}

void main() {
    const ivec3 domainVoxel = ivec3(round((push.aabbMin - push.origin) / push.voxelSize));
    const ivec3 groupVoxel = domainVoxel + ivec3(gl_WorkGroupID) * 4;
    for (uint i = gl_LocalInvocationIndex; i < 125u; i += 64u) {
        groupCorners[i] = field(cornerPosition(groupVoxel + ivec3(i % 5u, i / 5u % 5u, i / 25u)));
    }
    memoryBarrierShared();
    barrier();

    // The dispatch rounds up to whole workgroups: the extra invocations would repeat the neighbour's
    // voxels.
    const ivec3 voxels = ivec3(round((push.aabbMax - push.aabbMin) / push.voxelSize));
    if (any(greaterThanEqual(ivec3(gl_GlobalInvocationID), voxels))) {
        return;
    }

    const ivec3 local = ivec3(gl_LocalInvocationID);
    float values[8];
    vec3 positions[8];
    uint insideMask = 0u;
    for (int c = 0; c < 8; ++c) {
        const ivec3 corner = local + cornerOffset(c);
        positions[c] = cornerPosition(groupVoxel + corner);
        values[c] = groupCorners[corner.x + 5 * corner.y + 25 * corner.z];
        if (values[c] > push.isoParameter) {
            insideMask |= 1u << c;
        }
    }
    if (insideMask == 0u || insideMask == 0xFFu) {
        return;
    }

    // next[e]: the edge where the surface's boundary goes on from edge e, across the face on which
    // the walk leaves the inside at e.
    int next[12];
    for (int e = 0; e < 12; ++e) {
        next[e] = -1;
    }
    for (int f = 0; f < 6; ++f) {
        const ivec4 corners = faceCorners[f];
        bool inside[4];
        for (int k = 0; k < 4; ++k) {
            inside[k] = ((insideMask >> corners[k]) & 1u) != 0u;
        }
        const bool diagonal = inside[0] == inside[2] && inside[1] == inside[3] && inside[0] != inside[1];
        // Summed as two diagonals, so that both voxels of the face get the same bits.
        const float centre =
            ((values[corners[0]] + values[corners[2]]) + (values[corners[1]] + values[corners[3]])) * 0.25;
        const bool joinInside = diagonal && centre > push.isoParameter;
        for (int k = 0; k < 4; ++k) {
            if (!inside[k] || inside[(k + 1) & 3]) {
                continue;
            }
            // Forwards, the first entering edge cuts off an outside corner; backwards, an inside one.
            int j = k;
            for (int step = 1; step < 4; ++step) {
                j = (joinInside ? k + step : k - step) & 3;
                if (!inside[j] && inside[(j + 1) & 3]) {
                    break;
                }
            }
            next[faceEdges[f][k]] = faceEdges[f][j];
        }
    }

    // The loops, one after another, and where each starts.
    int loop[12];
    int loopStart[5];
    int loops = 0;
    int count = 0;
    uint visited = 0u;
    for (int e = 0; e < 12; ++e) {
        if (next[e] < 0 || ((visited >> e) & 1u) != 0u) {
            continue;
        }
        loopStart[loops] = count;
        loops += 1;
        int edge = e;
        do {
            visited |= 1u << edge;
            loop[count] = edge;
            count += 1;
            edge = next[edge];
        } while (edge != e && edge >= 0 && count < 12);
    }
    loopStart[loops] = count;
    // A fan of n - 2 triangles per loop of n edges.
    const uint vertexCount = 3u * uint(count - 2 * loops);

    // Whole triangles only, and never beyond the domain's slots: a voxel that does not fit is left out.
    uint first = atomicAdd(commands[push.domainIndex].vertexCount, 0u);
    for (;;) {
        if (first + vertexCount > vertexCapacity) {
            return;
        }
        const uint seen = atomicCompSwap(commands[push.domainIndex].vertexCount, first, first + vertexCount);
        if (seen == first) {
            break;
        }
        first = seen;
    }

    const vec3 voxelGradient =
        vec3((values[1] + values[3] + values[5] + values[7]) - (values[0] + values[2] + values[4] + values[6]),
             (values[2] + values[3] + values[6] + values[7]) - (values[0] + values[1] + values[4] + values[5]),
             (values[4] + values[5] + values[6] + values[7]) - (values[0] + values[1] + values[2] + values[3]));
    BlobVertex loopVertices[12];
    for (int i = 0; i < count; ++i) {
        loopVertices[i] = edgeVertex(loop[i], values, positions, voxelGradient);
    }
    uint slot = first;
    for (int l = 0; l < loops; ++l) {
        const int start = loopStart[l];
        for (int i = start + 1; i + 1 < loopStart[l + 1]; ++i) {
            vertices[slot] = loopVertices[start];
            vertices[slot + 1u] = loopVertices[i];
            vertices[slot + 2u] = loopVertices[i + 1];
            slot += 3u;
        }
    }
}
