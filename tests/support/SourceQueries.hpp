#pragma once
// OpenAL source properties as the current context reports them; -1 where the query fails.

#include <AL/al.h>
#include <glm/vec3.hpp>

namespace test {

inline ALint stateOf(ALuint source) {
    ALint state = 0;
    alGetSourcei(source, AL_SOURCE_STATE, &state);
    return state;
}

inline float floatOf(ALuint source, ALenum parameter) {
    float value = -1.0f;
    alGetSourcef(source, parameter, &value);
    return value;
}

inline ALint intOf(ALuint source, ALenum parameter) {
    ALint value = -1;
    alGetSourcei(source, parameter, &value);
    return value;
}

inline glm::vec3 vectorOf(ALuint source, ALenum parameter) {
    glm::vec3 value(-1.0f);
    alGetSource3f(source, parameter, &value.x, &value.y, &value.z);
    return value;
}

} // namespace test
