// The froxel light lists that "light_froxel_assign.comp" writes and "fog.comp" reads (sizes mirrored
// in FogLightRenderer.hpp). The view is cut into a fixed FROXEL_COLUMNS x FROXEL_ROWS grid of
// screen cells, row-major from the top left, whatever the window size; each cell's column is cut
// along the view depth into FROXEL_SLICES slices, exponentially from FROXEL_DEPTH_START to
// FROXEL_DEPTH_END (the first slice also holds everything nearer). Nothing beyond the last slice
// has lights.
//
// A cell is FROXEL_CELL_WORDS words, one run of FROXEL_SLICE_WORDS per slice, nearest first: the
// number of lights that reach the froxel, then that many light indices, lowest first. A froxel that
// more lights reach keeps the first FROXEL_MAX_LIGHTS; readers clamp the count anyway.
#ifndef FROXELS_GLSL
#define FROXELS_GLSL

const uint FROXEL_COLUMNS = 32u;
const uint FROXEL_ROWS = 18u;
const uint FROXEL_SLICES = 32u;
const uint FROXEL_CELL_WORDS = 3072u;
const uint FROXEL_SLICE_WORDS = FROXEL_CELL_WORDS / FROXEL_SLICES;
const uint FROXEL_MAX_LIGHTS = FROXEL_SLICE_WORDS - 1u;
const float FROXEL_DEPTH_START = 0.5;
const float FROXEL_DEPTH_END = 256.0;

// The view depth (distance in front of the camera plane) where a slice begins; slice
// FROXEL_SLICES is where the last one ends.
float froxelSliceStart(uint slice) {
    if (slice == 0u) {
        return 0.0;
    }
    return FROXEL_DEPTH_START * pow(FROXEL_DEPTH_END / FROXEL_DEPTH_START, float(slice) / float(FROXEL_SLICES));
}

// The slice holding a view depth, -1 beyond the last one.
int froxelSliceAt(float viewDepth) {
    if (!(viewDepth < FROXEL_DEPTH_END)) {
        return -1;
    }
    const float position = log(max(viewDepth, FROXEL_DEPTH_START) / FROXEL_DEPTH_START) /
                           log(FROXEL_DEPTH_END / FROXEL_DEPTH_START);
    return clamp(int(position * float(FROXEL_SLICES)), 0, int(FROXEL_SLICES) - 1);
}

// The cell of a screen position given in [0, 1]^2 from the top left.
uint froxelCellAt(vec2 screen) {
    const uvec2 cell = uvec2(clamp(screen * vec2(FROXEL_COLUMNS, FROXEL_ROWS), vec2(0.0),
                                   vec2(FROXEL_COLUMNS - 1u, FROXEL_ROWS - 1u)));
    return cell.y * FROXEL_COLUMNS + cell.x;
}

// The first word (the count) of a froxel.
uint froxelFirstWord(uint cell, uint slice) {
    return cell * FROXEL_CELL_WORDS + slice * FROXEL_SLICE_WORDS;
}

#endif
