// The scene's light record, for every program that reads the light buffer, whichever binding it has.
#ifndef UBER_LIGHT_GLSL
#define UBER_LIGHT_GLSL

// scene::UberLight, 48 bytes. A spare record is all zero but coneOffset 1, with radius 0.
struct UberLight {
    vec3 position;
    float radius;      // where the light stops; records with radius <= 0 light nothing
    vec3 color;        // colour times intensity
    float coneScale;   // spot cone: 0 for point lights
    vec2 octDirection; // spot direction, octahedral, components in [0, 1]
    float k;           // softens the inverse-square falloff near the light
    float coneOffset;  // spot cone: 1 for point lights
};

#endif
