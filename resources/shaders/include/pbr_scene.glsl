// What both stages of the scene pass read from its own set 1: the frame constants (an inline
// uniform block) and the shadow cascades.
#ifndef PBR_SCENE_GLSL
#define PBR_SCENE_GLSL

// PbrFrameConstants, 240 bytes.
layout(set = 1, binding = 0, std140) uniform PbrFrame {
    mat4 view;
    mat4 projection;
    vec3 cameraPosition;
    float reserved0;
    float width; // render area, pixels
    float height;
    float invWidth;
    float invHeight;
    vec3 sunRadiance; // colour times power
    float reserved1;
    vec3 sunRight; // sun basis: two axes across the sunlight, then the direction toward the sun
    float reserved2;
    vec3 sunUp;
    float reserved3;
    vec3 sunDirection;
    float reserved4;
    vec3 ambientColor;
    float one;
} frame;

const uint PBR_CASCADE_COUNT = 5u;

// PbrCascadeRecord, 96 bytes.
struct PbrCascade {
    mat4 viewProjection; // world to shadow-map clip space; depth grows toward the sun
    float sampleBias;
    float sampleBiasClamp;
    float normalBiasPerTexel; // normal bias over the map's resolution
    float splitDepth;         // twice the split's distance from the 0.1 near plane; not used to choose
    vec4 rect;                // min x, min y, max x, max y of the map's square in the sun basis (right, up)
};

layout(set = 1, binding = 2, std140) uniform PbrCascades {
    PbrCascade cascades[PBR_CASCADE_COUNT];
};

// PbrSwitches: bit 0 visualises the cascades, bit 1 makes every surface white-grey, bit 2 overlays
// the light count of each tile.
layout(push_constant) uniform PbrSwitches {
    uint switches;
};
const uint SWITCH_VISUALIZE_CASCADES = 1u;
const uint SWITCH_WHITE_WORLD = 2u;
const uint SWITCH_LIGHT_DENSITY = 4u;

#endif
