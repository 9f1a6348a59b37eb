// The scene pass's view of the lights: the scene set with its light records, the light model and the
// light-tile layout.
#ifndef LIGHTS_GLSL
#define LIGHTS_GLSL

#include "light_model.glsl"
#include "scene.glsl"

// Light tiles: the screen cut into LIGHT_TILE_SIZE x LIGHT_TILE_SIZE pixel tiles, row-major from the
// top left, ceil(width / LIGHT_TILE_SIZE) tiles per row. Each tile is LIGHT_TILE_WORDS words: the
// number of lights that touch it, then that many light indices, lowest first (from light 8192 on,
// in no fixed order). The count never exceeds LIGHT_TILE_MAX_LIGHTS; readers clamp it anyway, so a
// bad count cannot run into the next tile.
const uint LIGHT_TILE_SIZE = 16u;
const uint LIGHT_TILE_WORDS = 256u;
const uint LIGHT_TILE_MAX_LIGHTS = LIGHT_TILE_WORDS - 1u;

uint lightTilesPerRow(uint width) {
    return (width + LIGHT_TILE_SIZE - 1u) / LIGHT_TILE_SIZE;
}

// The first word (the count) of the tile holding a pixel of a screen `width` pixels wide.
uint lightTileFirstWord(uvec2 pixel, uint width) {
    const uvec2 tile = pixel / LIGHT_TILE_SIZE;
    return (tile.y * lightTilesPerRow(width) + tile.x) * LIGHT_TILE_WORDS;
}

#endif
