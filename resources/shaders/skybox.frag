#version 460
// The sky's radiance: the evening and the night cube maps blended by the day-night factor, scaled
// by exposure and tint.

#include "include/skybox.glsl"

layout(set = 0, binding = 0) uniform samplerCube daySky;
layout(set = 0, binding = 1) uniform samplerCube nightSky;

layout(location = 0) in vec3 direction;

layout(location = 0) out vec4 color;

void main() {
    const vec3 day = texture(daySky, direction).rgb;
    const vec3 night = texture(nightSky, direction).rgb;
    color = vec4(mix(day, night, sky.dayNight) * sky.colorScale.rgb, 1.0);
}
