#version 460
// The sky: a cube around the camera whose corners are its own lookup directions, pinned to depth 0
// (the far end of reverse Z) so that it only shows where no geometry was drawn.

#include "include/skybox.glsl"

layout(location = 0) out vec3 direction;

const vec3 corners[8] = vec3[](vec3(-1.0, -1.0, -1.0), vec3(1.0, -1.0, -1.0), vec3(-1.0, 1.0, -1.0),
                               vec3(1.0, 1.0, -1.0), vec3(-1.0, -1.0, 1.0), vec3(1.0, -1.0, 1.0),
                               vec3(-1.0, 1.0, 1.0), vec3(1.0, 1.0, 1.0));

// Two triangles per face: -Z, +Z, -X, +X, -Y, +Y. Nothing is culled, so the winding is free.
const int cubeIndices[36] = int[](0, 1, 3, 0, 3, 2,
                                  4, 6, 7, 4, 7, 5,
                                  0, 2, 6, 0, 6, 4,
                                  1, 5, 7, 1, 7, 3,
                                  0, 4, 5, 0, 5, 1,
                                  2, 3, 7, 2, 7, 6);

void main() {
    const vec3 corner = corners[cubeIndices[gl_VertexIndex]];
    // The sky's turn is part of the matrix: the unturned corner is the direction in the map.
    direction = corner;
    gl_Position = sky.viewProjection * vec4(corner, 1.0);
    gl_Position.z = 0.0;
}
