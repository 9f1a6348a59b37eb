#pragma once
// Music and positional sound effects on OpenAL Soft, decoded by libsndfile. OpenAL mixes on its own
// device thread and locks internally; every call here comes from the main thread.

#include <AL/al.h>
#include <AL/alc.h>
#include <glm/vec3.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class AudioBus;
class MusicTrack;
class SoundEffect;

// Points `target` back at the file that `saved` refers to and closes `saved`: how the engine gives
// the error stream back after probing for a device. A failure is logged (ERR) and returns false.
bool restoreStream(int saved, int target);

// One device with its context. Without an audio device the engine runs on a loopback device that
// nothing renders: every call works and nothing is heard.
class AudioEngine {
public:
    AudioEngine();
    ~AudioEngine();

    AudioEngine(const AudioEngine&) = delete;
    AudioEngine& operator=(const AudioEngine&) = delete;

    float volume() const { return globalVolume; }

    // The global volume; an unchanged value makes no library call.
    void setVolume(float v);

    // Listener position and looking direction (up is +Y). Also deletes the play-and-forget voices
    // that have ended.
    void setListener(const glm::vec3& position, const glm::vec3& at);

private:
    friend class AudioBus;
    friend class MusicTrack;
    friend class SoundEffect;

    struct ForgottenVoice {
        ALuint source;
        ALuint buffer;
    };

    uint32_t playBus();

    // A stopped source on the buffer that may play louder than 1; 0 when none could be made.
    ALuint createVoice(ALuint buffer, float gain, bool looping);

    // The engine deletes the voice once it has ended.
    void forget(ALuint source, ALuint buffer);

    // Stops and deletes the forgotten voices still playing the buffer, so that it can be deleted.
    void deleteForgottenVoices(ALuint buffer);

    ALCdevice* device = nullptr;
    ALCcontext* context = nullptr;
    float globalVolume = 1.0f;
    float gainLimit = 1.0f;
    uint32_t busCount = 0;
    std::vector<ForgottenVoice> forgottenVoices;
};

// A mixing group on the engine. Its own volume is the default 1, so the voices on it play at their
// own volume.
class AudioBus {
public:
    explicit AudioBus(AudioEngine& engine);

    AudioBus(const AudioBus&) = delete;
    AudioBus& operator=(const AudioBus&) = delete;

    uint32_t handle() const { return busHandle; }
    AudioEngine& engine() const { return *audioEngine; }
    float gain() const { return busGain; }

private:
    uint32_t busHandle;
    AudioEngine* audioEngine;
    float busGain = 1.0f;
};

// A whole decoded sound in one OpenAL buffer.
class SampleBuffer {
public:
    enum class Channels { Mono, MonoOrStereo };

    // `kind` names the sound in the error: "music" or "sound effect".
    SampleBuffer(const std::string& path, Channels channels, const char* kind);
    ~SampleBuffer();

    SampleBuffer(const SampleBuffer&) = delete;
    SampleBuffer& operator=(const SampleBuffer&) = delete;

    ALuint name() const { return buffer; }
    int64_t frameCount() const { return frames; }
    int32_t sampleRate() const { return rate; }

    // The sample frame at the time, clamped to the sound.
    ALint frameAt(double seconds) const;

private:
    ALuint buffer = 0;
    int64_t frames = 0;
    int32_t rate = 0;
};

// The engine with a music bus and a sound-effect bus.
class Audio {
public:
    static std::unique_ptr<Audio> create();

    Audio(const Audio&) = delete;
    Audio& operator=(const Audio&) = delete;

    AudioEngine& engine() { return audioEngine; }

    std::unique_ptr<MusicTrack> loadMusic(const std::string& path);
    std::unique_ptr<SoundEffect> loadSoundEffect(const std::string& path);

    void setListener(const glm::vec3& position, const glm::vec3& at);

private:
    Audio() = default;

    AudioEngine audioEngine;
    AudioBus musicBus{audioEngine};
    AudioBus effectBus{audioEngine};
};

// Background music: one voice, listener-relative, never attenuated.
class MusicTrack {
public:
    MusicTrack(AudioBus& bus, const std::string& path);
    ~MusicTrack();

    MusicTrack(const MusicTrack&) = delete;
    MusicTrack& operator=(const MusicTrack&) = delete;

    uint32_t handle() const { return voice; }
    bool paused() const { return isPaused; }
    bool looping() const { return isLooping; }
    float volume() const { return trackVolume; }
    float speed() const { return playSpeed; }
    float pan() const { return panning; }

    // Starts the track the first time, resumes it after a pause, and otherwise leaves it alone.
    void play();
    void pause();
    void setLooping(bool b);
    void setVolume(float v);

private:
    SampleBuffer samples;
    uint32_t voice = 0;
    bool isPaused = false;
    bool isLooping = false;
    float trackVolume = 1.0f;
    float playSpeed = 1.0f;
    float panning = 0.0f;
    AudioBus* musicBus;
};

class SoundInstance3d;

// A whole decoded sound effect, downmixed to mono so that OpenAL places it in 3D.
class SoundEffect {
public:
    SoundEffect(AudioBus& bus, const std::string& path);
    ~SoundEffect();

    SoundEffect(const SoundEffect&) = delete;
    SoundEffect& operator=(const SoundEffect&) = delete;

    const SampleBuffer& samples() const { return sound; }
    AudioBus& bus() const { return *effectBus; }
    bool looping() const { return isLooping; }

    // Applies to the voices played afterwards.
    void setLooping(bool b);

    // A voice that stops when the returned instance is destroyed.
    std::unique_ptr<SoundInstance3d> createInstance3d(const glm::vec3& position, float volume,
                                                      const glm::vec3& velocity);

    // A voice that plays to its end whatever becomes of the returned instance.
    SoundInstance3d play3d(const glm::vec3& position, float volume, const glm::vec3& velocity);

private:
    ALuint startVoice(const glm::vec3& position, float volume, const glm::vec3& velocity);

    SampleBuffer sound;
    AudioBus* effectBus;
    bool isLooping = false;
};

// A voice played from a sound effect. Handle 0 means there is no voice, and the operations only
// store their values.
class SoundInstance {
public:
    SoundInstance(uint32_t handle, bool owning, float volume, const SoundEffect& effect);
    virtual ~SoundInstance();

    SoundInstance(SoundInstance&& other) noexcept;
    SoundInstance(const SoundInstance&) = delete;
    SoundInstance& operator=(const SoundInstance&) = delete;
    SoundInstance& operator=(SoundInstance&&) = delete;

    uint32_t handle() const { return voice; }
    bool owning() const { return owns; }
    bool paused() const { return isPaused; }
    float volume() const { return voiceVolume; }
    float speed() const { return playSpeed; }

    void pause();
    // Plays on from where the voice stands (or from a seek), also after it has ended.
    void resume();
    // Clamped to the sound's length.
    void seek(double seconds);
    void setVolume(float v);

private:
    uint32_t voice;
    bool owns;
    bool isPaused = false;
    float voiceVolume;
    float playSpeed = 1.0f;
    const SoundEffect* effect;
};

class SoundInstance3d : public SoundInstance {
public:
    SoundInstance3d(uint32_t handle, bool owning, float volume, const SoundEffect& effect,
                    const glm::vec3& position, const glm::vec3& velocity);
    SoundInstance3d(SoundInstance3d&& other) noexcept = default;

    const glm::vec3& position() const { return sourcePosition; }
    const glm::vec3& velocity() const { return sourceVelocity; }

    void setPosition(const glm::vec3& p);

private:
    glm::vec3 sourcePosition;
    glm::vec3 sourceVelocity;
};
