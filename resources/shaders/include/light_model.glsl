// How a scene light falls off. Its radius is where the intensity has fallen to the culling
// threshold: sqrt(128 max(color) - k) for the scene's lights, sqrt(max(color) / 0.05 - k) for the
// show's spiral lights.
#ifndef LIGHT_MODEL_GLSL
#define LIGHT_MODEL_GLSL

#include "uber_light.glsl"

bool lightIsActive(UberLight light) {
    return light.radius > 0.0;
}

// The inverse of the octahedral encoding of spot directions, whose fold of the lower half must take
// the sign of 0 as +1 (otherwise level directions towards -z fold onto the equator and are lost).
vec3 decodeOctahedral(vec2 octahedral) {
    vec2 e = octahedral * 2.0 - 1.0;
    const float z = 1.0 - abs(e.x) - abs(e.y);
    if (z < 0.0) {
        e = (1.0 - abs(e.yx)) * sign(e);
    }
    return normalize(vec3(e, z));
}

// color / (d^2 + k), windowed smoothly to 0 at the radius. Only for active lights.
float lightAttenuation(UberLight light, float distance) {
    const float x = distance / light.radius;
    float window = clamp(1.0 - x * x * x * x, 0.0, 1.0);
    window *= window;
    return window / (distance * distance + light.k);
}

// The spot cone at a surface that sees the light in direction toLight (normalised); point lights
// (coneScale 0, coneOffset 1) give 1 everywhere, without decoding a direction.
float spotFactor(UberLight light, vec3 toLight) {
    const float along = light.coneScale == 0.0 ? 0.0 : dot(-toLight, decodeOctahedral(light.octDirection));
    const float cone = clamp(along * light.coneScale + light.coneOffset, 0.0, 1.0);
    return cone * cone;
}

// The light's radiance arriving at a surface point, 0 for inactive lights and beyond the radius.
vec3 lightRadiance(UberLight light, vec3 surfacePosition) {
    const vec3 toLight = light.position - surfacePosition;
    const float squaredDistance = dot(toLight, toLight);
    if (!lightIsActive(light) || squaredDistance >= light.radius * light.radius) {
        return vec3(0.0);
    }
    const float distance = sqrt(squaredDistance);
    const vec3 direction = distance > 0.0 ? toLight / distance : vec3(0.0, 0.0, 1.0);
    return light.color * lightAttenuation(light, distance) * spotFactor(light, direction);
}

#endif
