/*
 * Plays the show's sound through OpenAL, decoding files with libsndfile. Each file is read whole
 * into float samples and uploaded as one OpenAL buffer in a SampleBuffer, downmixed to mono unless
 * it is stereo music. MusicTrack plays one voice fixed to the listener. SoundEffect starts
 * positioned voices, each either owned by a SoundInstance3d or handed to the engine as forgotten;
 * the engine deletes forgotten voices once they stop (checked on each setListener) or when their
 * effect is destroyed. Without an output device the engine falls back to a silent loopback device;
 * without any context, voice creation returns 0, which the voice methods check for.
 */
#include "Audio.hpp"

#include "backend/Logging.hpp"

#define AL_ALEXT_PROTOTYPES
#include <AL/alext.h>
#include <fmt/format.h>
#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string_view>
#include <utility>

namespace {

// Inverse distance, clamped: gain = 1 / (1 + 0.2 (d - 1)) for d from 1 to 1e6, so 0.5 at 6 units.
constexpr float referenceDistance = 1.0f;
// Only effects use these distances; music sets its rolloff to 0.
constexpr float rolloffFactor = 0.2f;
constexpr float maxDistance = 1e6f;

// ALSA and OpenAL describe a missing device at length on the error stream. That text is held back
// while the default device opens and written out only when a device came up, so that a machine
// without sound shows the engine's one warning instead. (Whatever another thread writes to the
// error stream meanwhile shares its fate.)
ALCdevice* openDefaultDevice() {
    std::FILE* held = std::tmpfile();
    if (held == nullptr) {
        // Without a temporary file the device is opened with nothing held back.
        return alcOpenDevice(nullptr);
    }
    std::fflush(stderr);
    // The original error stream is saved so it can be restored after the probe.
    const int original = ::dup(STDERR_FILENO);
    if (original < 0 || ::dup2(::fileno(held), STDERR_FILENO) < 0) {
        // Undoes a partial redirect before opening normally.
        if (original >= 0) {
            ::close(original);
        }
        std::fclose(held);
        return alcOpenDevice(nullptr);
    }
    ALCdevice* device = alcOpenDevice(nullptr);
    // Flushes so nothing written through stdio is still pending when the stream switches back.
    std::fflush(stderr);
    // Unless the stream is back, the held text would be copied into itself.
    if (restoreStream(original, STDERR_FILENO) && device != nullptr) {
        std::rewind(held);
        // Copies the held text out in 4 KiB chunks. When no device opened, the text is dropped.
        char chunk[4096];
        std::size_t count = 0;
        while ((count = std::fread(chunk, 1, sizeof chunk, held)) > 0) {
            std::fwrite(chunk, 1, count, stderr);
        }
        std::fflush(stderr);
    }
    // Closing a tmpfile also removes it.
    std::fclose(held);
    return device;
}

ALCcontext* createContext(ALCdevice* device, const ALCint* attributes) {
    // On failure the device is closed here, so the caller has nothing left to free.
    ALCcontext* context = alcCreateContext(device, attributes);
    if (context == nullptr) {
        alcCloseDevice(device);
    }
    return context;
}

// OpenAL's alSourcePlay restarts a playing source from the start and drops a seek just set.
void playUnlessPlaying(ALuint source) {
    // Reads as stopped if the query leaves the state unset.
    ALint state = AL_STOPPED;
    alGetSourcei(source, AL_SOURCE_STATE, &state);
    if (state != AL_PLAYING) {
        alSourcePlay(source);
    }
}

[[noreturn]] void failToLoad(const char* kind, const std::string& path, std::string_view reason) {
    logging::fatal(fmt::format("Failed to load {} from '{}': {}", kind, path, reason), logging::StackTrace());
}

struct SoundFileCloser {
    // Lets the unique_ptr close the file whenever the loader returns.
    void operator()(SNDFILE* file) const { sf_close(file); }
};

} // namespace

bool restoreStream(int saved, int target) {
    int result = -1;
    do {
        result = ::dup2(saved, target);
    } while (result < 0 && (errno == EINTR || errno == EBUSY));
    const int failure = result < 0 ? errno : 0;
    // The saved descriptor is closed either way, so the caller must not close it again.
    if (saved >= 0) {
        ::close(saved);
    }
    if (failure != 0) {
        logging::error(
            fmt::format("Failed to restore the error stream after the audio device probe: {}", std::strerror(failure)));
        return false;
    }
    return true;
}

AudioEngine::AudioEngine() {
    if (ALCdevice* opened = openDefaultDevice()) {
        const ALCint attributes[] = {ALC_OUTPUT_LIMITER_SOFT, ALC_TRUE, 0};
        if (ALCcontext* created = createContext(opened, attributes)) {
            device = opened;
            context = created;
        }
    }
    if (context == nullptr) {
        logging::warn("No audio device could be opened: audio is silent");
        // A loopback device renders only on request, so nothing is heard, but buffers and sources
        // still work.
        if (ALCdevice* loopback = alcLoopbackOpenDeviceSOFT(nullptr)) {
            const ALCint attributes[] = {ALC_FORMAT_CHANNELS_SOFT, ALC_STEREO_SOFT, ALC_FORMAT_TYPE_SOFT,
                                         ALC_FLOAT_SOFT, ALC_FREQUENCY, 48000, ALC_OUTPUT_LIMITER_SOFT,
                                         ALC_TRUE, 0};
            if (ALCcontext* created = createContext(loopback, attributes)) {
                device = loopback;
                context = created;
            }
        }
    }
    if (context == nullptr) {
        // With no context at all, later OpenAL calls run without a current context.
        return;
    }
    alcMakeContextCurrent(context);
    alDistanceModel(AL_INVERSE_DISTANCE_CLAMPED);
    // Voices may be louder than 1 (the show plays some at 4 and 7); OpenAL clamps to 1 by default.
    if (alIsExtensionPresent("AL_SOFT_gain_clamp_ex")) {
        gainLimit = alGetFloat(AL_GAIN_LIMIT_SOFT);
    }
}

AudioEngine::~AudioEngine() {
    // Forgotten voices are deleted while their context still exists.
    for (ForgottenVoice& forgotten : forgottenVoices) {
        alSourceStop(forgotten.source);
        alDeleteSources(1, &forgotten.source);
    }
    if (context != nullptr) {
        // The context is made not current before it is destroyed.
        if (alcGetCurrentContext() == context) {
            alcMakeContextCurrent(nullptr);
        }
        alcDestroyContext(context);
    }
    if (device != nullptr) {
        alcCloseDevice(device);
    }
}

void AudioEngine::setVolume(float v) {
    if (v == globalVolume) {
        return;
    }
    globalVolume = v;
    alListenerf(AL_GAIN, v);
}

void AudioEngine::setListener(const glm::vec3& position, const glm::vec3& at) {
    alListener3f(AL_POSITION, position.x, position.y, position.z);
    const ALfloat orientation[] = {at.x, at.y, at.z, 0.0f, 1.0f, 0.0f};
    alListenerfv(AL_ORIENTATION, orientation);
    // Prunes stopped forgotten voices; a forgotten voice that loops is kept until its effect is
    // destroyed.
    std::erase_if(forgottenVoices, [](ForgottenVoice& forgotten) {
        ALint state = AL_STOPPED;
        alGetSourcei(forgotten.source, AL_SOURCE_STATE, &state);
        if (state != AL_STOPPED) {
            return false;
        }
        alDeleteSources(1, &forgotten.source);
        return true;
    });
}

uint32_t AudioEngine::playBus() {
    // Each bus gets the next number.
    return ++busCount;
}

ALuint AudioEngine::createVoice(ALuint buffer, float gain, bool looping) {
    if (context == nullptr) {
        return 0;
    }
    // Clears any earlier error so the check sees only alGenSources'.
    alGetError();
    ALuint source = 0;
    alGenSources(1, &source);
    if (alGetError() != AL_NO_ERROR || source == 0) {
        logging::warn("No audio voice is free: a sound is not played");
        return 0;
    }
    // Raising the source's maximum gain to the limit lets gains above 1 through.
    alSourcef(source, AL_MAX_GAIN, gainLimit);
    alSourcei(source, AL_BUFFER, static_cast<ALint>(buffer));
    alSourcef(source, AL_GAIN, gain);
    alSourcei(source, AL_LOOPING, looping ? AL_TRUE : AL_FALSE);
    return source;
}

void AudioEngine::forget(ALuint source, ALuint buffer) {
    forgottenVoices.push_back({source, buffer});
}

void AudioEngine::deleteForgottenVoices(ALuint buffer) {
    std::erase_if(forgottenVoices, [buffer](ForgottenVoice& forgotten) {
        if (forgotten.buffer != buffer) {
            return false;
        }
        alSourceStop(forgotten.source);
        alDeleteSources(1, &forgotten.source);
        return true;
    });
}

// Takes the engine's next bus number.
AudioBus::AudioBus(AudioEngine& engine) : busHandle(engine.playBus()), audioEngine(&engine) {}

SampleBuffer::SampleBuffer(const std::string& path, Channels channels, const char* kind) {
    SF_INFO info{};
    const std::unique_ptr<SNDFILE, SoundFileCloser> file(sf_open(path.c_str(), SFM_READ, &info));
    if (!file) {
        failToLoad(kind, path, sf_strerror(nullptr));
    }
    const int fileChannels = info.channels;
    // OpenAL places only mono sounds in space; music keeps a stereo image.
    const int keptChannels = channels == Channels::MonoOrStereo && fileChannels == 2 ? 2 : 1;
    // The whole sound goes into one OpenAL buffer, whose byte size is an ALsizei. The header says
    // how long the sound is, so a sound that cannot fit is refused before anything is decoded.
    constexpr sf_count_t maxSamples = std::numeric_limits<ALsizei>::max() / static_cast<sf_count_t>(sizeof(float));
    if (info.frames <= 0) {
        failToLoad(kind, path, "the file holds no samples");
    }
    if (info.frames > maxSamples / keptChannels) {
        failToLoad(kind, path, "the sound is too long");
    }
    constexpr sf_count_t blockFrames = 16384;
    std::vector<float> block(static_cast<std::size_t>(blockFrames * fileChannels));
    std::vector<float> samples;
    // Never more than the header announced, so the limit above holds whatever the data holds.
    sf_count_t remaining = info.frames;
    sf_count_t read = 0;
    // Each read is limited to what remains. The loop stops on a read of 0, whether at end of file
    // or on an error.
    while (remaining > 0 && (read = sf_readf_float(file.get(), block.data(), std::min(blockFrames, remaining))) > 0) {
        remaining -= read;
        if (keptChannels == fileChannels) {
            samples.insert(samples.end(), block.begin(), block.begin() + read * fileChannels);
            continue;
        }
        // Downmix by averaging. Example: left 0.5 and right -0.1 give 0.2.
        for (sf_count_t frame = 0; frame < read; ++frame) {
            float sum = 0.0f;
            for (int channel = 0; channel < fileChannels; ++channel) {
                sum += block[static_cast<std::size_t>(frame * fileChannels + channel)];
            }
            samples.push_back(sum / static_cast<float>(fileChannels));
        }
    }
    // This check tells a read error apart from a normal end of file.
    if (sf_error(file.get()) != SF_ERR_NO_ERROR) {
        failToLoad(kind, path, sf_strerror(file.get()));
    }
    if (samples.empty()) {
        failToLoad(kind, path, "the file holds no samples");
    }
    // The frame count comes from the samples actually read, which may be fewer than the header
    // announced.
    frames = static_cast<int64_t>(samples.size()) / keptChannels;
    rate = info.samplerate;

    // Without any audio context there is no buffer; the voices of this sound are then never made.
    alGenBuffers(1, &buffer);
    if (buffer == 0) {
        return;
    }
    // Clears earlier errors so only alBufferData's error is seen.
    alGetError();
    alBufferData(buffer, keptChannels == 2 ? AL_FORMAT_STEREO_FLOAT32 : AL_FORMAT_MONO_FLOAT32, samples.data(),
                 static_cast<ALsizei>(samples.size() * sizeof(float)), rate);
    if (const ALenum error = alGetError(); error != AL_NO_ERROR) {
        // The buffer is freed before the fatal report.
        alDeleteBuffers(1, &buffer);
        failToLoad(kind, path, fmt::format("OpenAL cannot hold the samples (error 0x{:X})", error));
    }
}

SampleBuffer::~SampleBuffer() {
    if (buffer != 0) {
        alDeleteBuffers(1, &buffer);
    }
}

ALint SampleBuffer::frameAt(double seconds) const {
    // The negated test catches negative times, zero and NaN alike.
    if (!(seconds > 0.0)) {
        return 0;
    }
    // Example: at 48000 Hz, 1.5 s gives frame 72000; 10 s in a 96000-frame sound gives the last
    // frame, 95999.
    const double last = static_cast<double>(std::min<int64_t>(frames - 1, std::numeric_limits<ALint>::max()));
    return static_cast<ALint>(std::min(std::floor(seconds * rate), last));
}

std::unique_ptr<Audio> Audio::create() {
    return std::unique_ptr<Audio>(new Audio());
}

std::unique_ptr<MusicTrack> Audio::loadMusic(const std::string& path) {
    return std::make_unique<MusicTrack>(musicBus, path);
}

std::unique_ptr<SoundEffect> Audio::loadSoundEffect(const std::string& path) {
    return std::make_unique<SoundEffect>(effectBus, path);
}

void Audio::setListener(const glm::vec3& position, const glm::vec3& at) {
    audioEngine.setListener(position, at);
}

MusicTrack::MusicTrack(AudioBus& bus, const std::string& path)
    : samples(path, SampleBuffer::Channels::MonoOrStereo, "music"), musicBus(&bus) {}

MusicTrack::~MusicTrack() {
    if (voice != 0) {
        alSourceStop(voice);
        alDeleteSources(1, &voice);
    }
}

void MusicTrack::play() {
    if (voice == 0) {
        // The voice's gain is the track volume times the music bus gain.
        voice = musicBus->engine().createVoice(samples.name(), trackVolume * musicBus->gain(), isLooping);
        if (voice != 0) {
            // Centred (pan 0) and never attenuated: the track sits on the listener.
            alSourcei(voice, AL_SOURCE_RELATIVE, AL_TRUE);
            alSource3f(voice, AL_POSITION, 0.0f, 0.0f, 0.0f);
            alSourcef(voice, AL_ROLLOFF_FACTOR, 0.0f);
            alSourcef(voice, AL_PITCH, playSpeed);
            alSourcePlay(voice);
        }
        // Cleared even when no voice was made, so a later play tries to create it again.
        isPaused = false;
    } else if (isPaused) {
        isPaused = false;
        // Resumes without restarting the track from its start.
        playUnlessPlaying(voice);
    }
}

void MusicTrack::pause() {
    // The flag is set even before a voice exists.
    isPaused = true;
    if (voice != 0) {
        alSourcePause(voice);
    }
}

void MusicTrack::setLooping(bool b) {
    // Applies to the live voice, or to the voice when play creates it.
    isLooping = b;
    if (voice != 0) {
        alSourcei(voice, AL_LOOPING, b ? AL_TRUE : AL_FALSE);
    }
}

void MusicTrack::setVolume(float v) {
    // Stored so that a voice created later starts at this volume.
    trackVolume = v;
    if (voice != 0) {
        alSourcef(voice, AL_GAIN, v * musicBus->gain());
    }
}

SoundEffect::SoundEffect(AudioBus& bus, const std::string& path)
    : sound(path, SampleBuffer::Channels::Mono, "sound effect"), effectBus(&bus) {}

SoundEffect::~SoundEffect() {
    // A buffer that a source still holds cannot be deleted.
    effectBus->engine().deleteForgottenVoices(sound.name());
}

void SoundEffect::setLooping(bool b) {
    // Only voices started after this call loop.
    isLooping = b;
}

ALuint SoundEffect::startVoice(const glm::vec3& position, float volume, const glm::vec3& velocity) {
    const ALuint source = effectBus->engine().createVoice(sound.name(), volume * effectBus->gain(), isLooping);
    if (source != 0) {
        alSource3f(source, AL_POSITION, position.x, position.y, position.z);
        alSource3f(source, AL_VELOCITY, velocity.x, velocity.y, velocity.z);
        // The inverse-distance constants set at the top of this file.
        alSourcef(source, AL_REFERENCE_DISTANCE, referenceDistance);
        alSourcef(source, AL_ROLLOFF_FACTOR, rolloffFactor);
        alSourcef(source, AL_MAX_DISTANCE, maxDistance);
        alSourcePlay(source);
    }
    return source;
}

std::unique_ptr<SoundInstance3d> SoundEffect::createInstance3d(const glm::vec3& position, float volume,
                                                               const glm::vec3& velocity) {
    // An owning instance; its voice is 0 when none was free.
    return std::make_unique<SoundInstance3d>(startVoice(position, volume, velocity), true, volume, *this,
                                             position, velocity);
}

SoundInstance3d SoundEffect::play3d(const glm::vec3& position, float volume, const glm::vec3& velocity) {
    const ALuint source = startVoice(position, volume, velocity);
    // The engine takes the voice over; the returned instance does not own it and never deletes it.
    if (source != 0) {
        effectBus->engine().forget(source, sound.name());
    }
    return SoundInstance3d(source, false, volume, *this, position, velocity);
}

SoundInstance::SoundInstance(uint32_t handle, bool owning, float volume, const SoundEffect& effect)
    : voice(handle), owns(owning), voiceVolume(volume), effect(&effect) {}

SoundInstance::SoundInstance(SoundInstance&& other) noexcept
    : voice(std::exchange(other.voice, 0)),
      owns(std::exchange(other.owns, false)),
      isPaused(other.isPaused),
      voiceVolume(other.voiceVolume),
      playSpeed(other.playSpeed),
      effect(other.effect) {}

SoundInstance::~SoundInstance() {
    // Only owning instances delete their voice.
    if (owns && voice != 0) {
        alSourceStop(voice);
        alDeleteSources(1, &voice);
    }
}

void SoundInstance::pause() {
    isPaused = true;
    if (voice != 0) {
        alSourcePause(voice);
    }
}

void SoundInstance::resume() {
    isPaused = false;
    if (voice != 0) {
        playUnlessPlaying(voice);
    }
}

void SoundInstance::seek(double seconds) {
    if (voice != 0) {
        // OpenAL ignores an offset past the end, so it is clamped to the last sample frame.
        alSourcei(voice, AL_SAMPLE_OFFSET, effect->samples().frameAt(seconds));
    }
}

void SoundInstance::setVolume(float v) {
    voiceVolume = v;
    if (voice != 0) {
        // The gain is the voice volume times the effect bus gain.
        alSourcef(voice, AL_GAIN, v * effect->bus().gain());
    }
}

SoundInstance3d::SoundInstance3d(uint32_t handle, bool owning, float volume, const SoundEffect& effect,
                                 const glm::vec3& position, const glm::vec3& velocity)
    : SoundInstance(handle, owning, volume, effect), sourcePosition(position), sourceVelocity(velocity) {}

void SoundInstance3d::setPosition(const glm::vec3& p) {
    sourcePosition = p;
    // Voice 0 keeps only the stored position.
    if (handle() != 0) {
        alSource3f(handle(), AL_POSITION, p.x, p.y, p.z);
    }
}
