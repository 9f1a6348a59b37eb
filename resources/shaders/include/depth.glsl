// Reverse Z with an infinite far plane: depth = near / distance, 1 at the near plane, towards 0 at
// infinity; depth attachments are cleared to 0 and nearer is greater.
#ifndef DEPTH_GLSL
#define DEPTH_GLSL

// Depths at or below this hold no surface (the sky, or infinity).
const float NO_SURFACE_DEPTH = 1e-7;

bool isSurface(float depth) {
    return depth > NO_SURFACE_DEPTH;
}

// Distance from the camera plane, -viewZ, of a surface's depth.
float viewDistance(float depth, float near) {
    return near / depth;
}

// View-space position at the given distance behind the centre of cell (x, y) of a w x h grid
// (pixels, tiles or froxel columns), from the pushed pixel-to-view factors
// (2 / (P00 w), 2 / (P11 h), (1 / w - 1) / P00, (1 / h - 1) / P11). Passes draw with a flipped
// viewport, so row 0 is the top of the image.
vec3 viewPositionFromCell(vec2 cell, vec4 factors, float distance) {
    return vec3((cell.x * factors.x + factors.z) * distance, -(cell.y * factors.y + factors.w) * distance,
                -distance);
}

#endif
