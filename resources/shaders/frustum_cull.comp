#version 460

// Keeps the draws whose bounding boxes meet a frustum: one invocation per draw command, the
// survivors appended one after another with their number in culledCount.

#include "include/scene.glsl"

layout(local_size_x = 64, local_size_y = 1, local_size_z = 1) in;

// vk::DrawIndexedIndirectCommand, 20 bytes.
struct DrawCommand {
    uint indexCount;
    uint instanceCount;
    uint firstIndex;
    int vertexOffset;
    uint firstInstance; // the draw index: its section and bounding box
};

layout(set = 1, binding = 0, std430) readonly buffer SceneDrawCommands {
    DrawCommand sceneCommands[];
};

// Exactly one command per draw of the scene: its length is the draw count.
layout(set = 1, binding = 1, std430) writeonly buffer CulledDrawCommands {
    DrawCommand culledCommands[];
};

// Zero before the dispatch.
layout(set = 1, binding = 2, std430) buffer CulledDrawCount {
    uint culledCount;
};

// FrustumCullParams, 208 bytes. Planes (a, b, c, d) in world space, normalised; a point p is inside
// when dot(abc, p) + d >= 0.
layout(set = 1, binding = 3, std140) uniform FrustumCullParams {
    vec4 planes[6];
    vec4 previousPlanes[6]; // all zero without a second frustum
    float parameter;        // draws smaller across than this are skipped
    uint hasPrevious;       // draws wholly inside previousPlanes are skipped
    uvec2 reserved;
} params;

// A box by its centre and half extents, in world space.
struct WorldBox {
    vec3 centre;
    vec3 halfExtent;
};

WorldBox worldBox(GpuBoundingBox box, mat4 model) {
    const vec3 centre = (box.min.xyz + box.max.xyz) * 0.5;
    const vec3 halfSize = (box.max.xyz - box.min.xyz) * 0.5;
    const mat3 m = mat3(model);
    // The box around the transformed box.
    const vec3 halfExtent = abs(m[0]) * halfSize.x + abs(m[1]) * halfSize.y + abs(m[2]) * halfSize.z;
    return WorldBox((model * vec4(centre, 1.0)).xyz, halfExtent);
}

// How far the box's nearest and farthest corners lie on the inner side of the plane.
float nearestCorner(vec4 plane, WorldBox box) {
    return dot(plane.xyz, box.centre) + plane.w - dot(abs(plane.xyz), box.halfExtent);
}

float farthestCorner(vec4 plane, WorldBox box) {
    return dot(plane.xyz, box.centre) + plane.w + dot(abs(plane.xyz), box.halfExtent);
}

// False only when the whole box lies outside one plane; a box with NaN coordinates meets it.
bool meetsFrustum(WorldBox box) {
    for (int i = 0; i < 6; ++i) {
        if (farthestCorner(params.planes[i], box) < 0.0) {
            return false;
        }
    }
    return true;
}

bool insidePreviousFrustum(WorldBox box) {
    for (int i = 0; i < 6; ++i) {
        if (!(nearestCorner(params.previousPlanes[i], box) >= 0.0)) {
            return false;
        }
    }
    return true;
}

bool isVisible(uint draw) {
    if (draw >= uint(boundingBoxes.length()) || draw >= uint(sections.length())) {
        return true; // nothing known about it: drawn
    }
    const uint instance = sections[draw].instanceIndex;
    if (instance >= uint(instances.length())) {
        return true;
    }
    const WorldBox box = worldBox(boundingBoxes[draw], instances[instance]);
    if (!meetsFrustum(box)) {
        return false;
    }
    // Drawn already into the previous map, which is used wherever it covers.
    if (params.hasPrevious != 0u && insidePreviousFrustum(box)) {
        return false;
    }
    return !(2.0 * length(box.halfExtent) < params.parameter);
}

void main() {
    const uint index = gl_GlobalInvocationID.x;
    if (index >= uint(culledCommands.length())) {
        return;
    }
    const DrawCommand command = sceneCommands[index];
    if (isVisible(command.firstInstance)) {
        culledCommands[atomicAdd(culledCount, 1u)] = command;
    }
}
