/*
 * Synthesises each sound sample by sample at soundSampleRate into a Sound whose samples hold
 * interleaved channels. Each result is then rescaled by normalize so that its loudest sample
 * reaches a fixed peak. The looping sounds pass their frequencies through periodic so that every
 * sine completes whole cycles over the loop length. carEngineSound also cross-fads its filtered
 * noise with loopWithCrossfade. Noise comes from whiteNoise with a fixed seed per sound. Each
 * LowPass keeps state between calls, so it must be fed its signal in frame order.
 */
#include "assetgen/Sounds.hpp"

#include "assetgen/Random.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace assetgen {

namespace {

constexpr float twoPi = 2.0f * std::numbers::pi_v<float>;
constexpr double twoPiD = 2.0 * std::numbers::pi;

// Rounds to the nearest frame: 24 s gives 529200 frames and 0.5 s gives 11025.
size_t frames(double seconds) { return size_t(seconds * soundSampleRate + 0.5); }
double timeOf(size_t frame) { return double(frame) / soundSampleRate; }

// One-pole low-pass, run over a whole signal.
class LowPass {
public:
    // a = 1 − e^(−2π·fc/rate). For 500 Hz at 22050 Hz this is about 0.133, so each call moves the
    // state about 13% of the way toward the input.
    explicit LowPass(float cutoffHz) : a(1.0f - std::exp(-twoPi * cutoffHz / soundSampleRate)) {}
    // The state starts at 0, so the first outputs ramp up from silence.
    float operator()(float x) { return state += a * (x - state); }

private:
    float a;
    float state = 0.0f;
};

std::vector<float> whiteNoise(size_t count, uint64_t seed) {
    Random random(seed);
    std::vector<float> noise(count);
    for (float& n : noise) {
        n = random.uniform(-1.0f, 1.0f);
    }
    return noise;
}

// Makes a loop of `length` frames from a longer signal: its head is cross-faded with what follows the
// loop's end, so the last frame runs on smoothly into the first.
std::vector<float> loopWithCrossfade(const std::vector<float>& signal, size_t length, size_t fade) {
    // The signal must hold at least length + fade samples, because the fade reads signal[length +
    // i]. carEngineSound supplies exactly count + fade.
    std::vector<float> loop(signal.begin(), signal.begin() + std::ptrdiff_t(length));
    for (size_t i = 0; i < fade; ++i) {
        // w follows a raised cosine from 0 at i = 0 toward 1 at the end of the fade. So loop[0]
        // equals signal[length], the sample that follows the loop's last frame, and the loop's own
        // head takes over gradually. At i = fade/2, w is 0.5.
        const float w = 0.5f - 0.5f * std::cos(std::numbers::pi_v<float> * float(i) / float(fade));
        loop[i] = signal[i] * w + signal[length + i] * (1.0f - w);
    }
    return loop;
}

// Every sample is scaled by the same factor. An all-zero signal is left as it is, which avoids
// dividing by zero.
void normalize(std::vector<float>& samples, float peak) {
    float largest = 0.0f;
    for (float s : samples) {
        largest = std::max(largest, std::abs(s));
    }
    if (largest > 0.0f) {
        for (float& s : samples) {
            s *= peak / largest;
        }
    }
}

// A frequency nudged so that it completes whole cycles in `seconds`.
double periodic(double hz, double seconds) { return std::round(hz * seconds) / seconds; }

// A smooth, slowly wandering curve in about [-1, 1] (sum of incommensurate sines).
double wander(double t, double seed) {
    // The weights 0.5, 0.3 and 0.2 add up to 1, so the result stays within [−1, 1]. The seed only
    // shifts the phases.
    return 0.5 * std::sin(t * 0.71 + seed) + 0.3 * std::sin(t * 1.93 + 2.0 * seed) + 0.2 * std::sin(t * 0.27 + 3.0 * seed);
}

} // namespace

Sound ambianceMusic() {
    constexpr double length = 24.0;
    constexpr double chordLength = 6.0;
    // A minor, F major 7, C major, G major: bass note first.
    const std::vector<std::vector<double>> chords = {
        {110.0, 164.81, 220.0, 261.63, 329.63},
        {87.31, 130.81, 220.0, 261.63, 329.63},
        {65.41, 130.81, 196.0, 261.63, 329.63},
        {98.0, 146.83, 196.0, 246.94, 293.66},
    };
    const size_t count = frames(length);
    // Two floats per frame: left at 2i and right at 2i + 1.
    Sound sound{2, std::vector<float>(count * 2, 0.0f)};
    for (size_t c = 0; c < chords.size(); ++c) {
        // Chord centres fall at 3, 9, 15 and 21 s.
        const double centre = (double(c) + 0.5) * chordLength;
        for (size_t n = 0; n < chords[c].size(); ++n) {
            const double base = chords[c][n];
            // The bass note (n = 0) gets 0.9. Upper notes fall off as 0.55/√n, so n = 4 gives
            // 0.275.
            const float level = n == 0 ? 0.9f : 0.55f / std::sqrt(float(n));
            // Three slightly detuned voices per note, spread across the stereo field.
            for (int voice = -1; voice <= 1; ++voice) {
                // The detune is ±0.125 Hz scaled by 1 + 0.3n, and periodic then snaps it to a
                // multiple of 1/24 Hz. For example, 164.81 + 0.1625 = 164.9725 becomes
                // round(3959.34)/24 ≈ 164.958 Hz.
                const double hz = periodic(base + 0.125 * voice * (1.0 + double(n) * 0.3), length);
                // Voice −1 of an even note pans to 0.15, mostly left, while odd notes mirror the
                // spread.
                const float pan = 0.5f + 0.35f * float(voice) * (n % 2 == 0 ? 1.0f : -1.0f);
                const double phase0 = 0.37 * double(n) + 1.3 * double(voice + 1) + double(c);
                for (size_t i = 0; i < count; ++i) {
                    const double t = timeOf(i);
                    // Raised-cosine swell of 10 s around the chord's centre, wrapped around the loop.
                    double offset = std::fmod(t - centre + 1.5 * length, length) - 0.5 * length;
                    // Each chord sounds for 10 of every 24 s, and with centres 6 s apart,
                    // neighbouring chords overlap by 4 s.
                    const double swell = std::abs(offset) < 5.0 ? 0.5 + 0.5 * std::cos(std::numbers::pi * offset / 5.0) : 0.0;
                    if (swell == 0.0) {
                        continue;
                    }
                    const double phase = twoPiD * hz * t + phase0;
                    // The fundamental plus its 2nd and 3rd harmonics, at weights 0.3 and 0.12.
                    const float tone = float(std::sin(phase) + 0.3 * std::sin(2.0 * phase) + 0.12 * std::sin(3.0 * phase));
                    const float s = level * float(swell) * tone;
                    sound.samples[2 * i] += s * (1.0f - pan);
                    sound.samples[2 * i + 1] += s * pan;
                }
            }
        }
    }
    // The summed voices can go well past 1, so this sets the peak to 0.35.
    normalize(sound.samples, 0.35f);
    return sound;
}

Sound dieselBusSound() {
    constexpr double length = 72.0;
    const size_t count = frames(length);
    const std::vector<float> noise = whiteNoise(count, 0xD1E5E1);
    LowPass rumbleFilter(500.0f);
    LowPass bodyFilter(140.0f);
    Sound sound{1, std::vector<float>(count)};
    // The phase is accumulated rather than computed as firing·t, because firing changes every
    // frame and firing·t would jump.
    double phase = 0.0;
    for (size_t i = 0; i < count; ++i) {
        const double t = timeOf(i);
        // Idle around 24 Hz firing, with revving swells every few seconds.
        const double rev = std::max(0.0, std::sin(t * 0.55)) * 0.6 + 0.25 * wander(t, 1.7);
        // With rev between −0.25 and 0.85, the firing rate stays within about 21.75 to 31.65 Hz.
        const double firing = 24.0 + 9.0 * rev;
        phase += twoPiD * firing / soundSampleRate;
        float engine = 0.0f;
        for (int k = 1; k <= 10; ++k) {
            // Ten cosine harmonics with amplitude k^−0.8 and phase offsets of 0.7k.
            engine += float(std::cos(double(k) * phase + 0.7 * k)) / std::pow(float(k), 0.8f);
        }
        // ((1 + cos)/2)^4 peaks at 1 once per firing cycle and stays near 0 in between, so the
        // noise gain pulses between 0.4 and 2.0.
        const float pulse = float(std::pow(0.5 + 0.5 * std::cos(phase), 4.0));
        const float combustion = rumbleFilter(noise[i]) * (0.4f + 1.6f * pulse);
        // A subharmonic at half the firing rate, smoothed at 140 Hz.
        const float sub = bodyFilter(float(std::sin(0.5 * phase)));
        sound.samples[i] = (0.25f * engine + 1.2f * combustion + 2.0f * sub) * float(0.8 + 0.2 * rev);
    }
    normalize(sound.samples, 0.5f);
    return sound;
}

Sound carEngineSound() {
    constexpr double length = 6.0;
    const size_t count = frames(length);
    const size_t fade = frames(0.5);
    // Generates fade extra samples, because loopWithCrossfade reads that far past the loop's end.
    const std::vector<float> noise = whiteNoise(count + fade, 0xCA4E11);
    LowPass filter(700.0f);
    std::vector<float> hiss(count + fade);
    for (size_t i = 0; i < hiss.size(); ++i) {
        // Filtering happens before looping. The filter's ramp-up from zero at the head gets a
        // blend weight near 0, so it is not heard at the seam.
        hiss[i] = filter(noise[i]);
    }
    hiss = loopWithCrossfade(hiss, count, fade);
    // periodic(50, 6) = 300/6 = 50, and periodic(4, 6) = 4. Both already complete whole cycles, so
    // the rounding leaves them unchanged.
    const double firing = periodic(50.0, length);
    const double wobble = periodic(4.0, length);
    Sound sound{1, std::vector<float>(count)};
    for (size_t i = 0; i < count; ++i) {
        const double t = timeOf(i);
        const double phase = twoPiD * firing * t;
        float tone = 0.0f;
        for (int k = 1; k <= 8; ++k) {
            tone += float(std::sin(double(k) * phase + 0.4 * k)) / float(k);
        }
        // The throb swings between 0.7 and 1.0.
        const float throb = float(0.85 + 0.15 * std::sin(twoPiD * wobble * t));
        sound.samples[i] = throb * (0.5f * tone + 1.5f * hiss[i]);
    }
    normalize(sound.samples, 0.4f);
    return sound;
}

Sound ufoHumSound() {
    constexpr double length = 8.0;
    const size_t count = frames(length);
    const double low = periodic(55.0, length);
    // 55 and 55.5 Hz beat at 0.5 Hz, giving four beats per 8 s loop.
    const double beat = periodic(55.5, length);
    // Two swell cycles per loop, with the gain ranging from 0.6 to 1.0.
    const double swell = periodic(0.25, length);
    Sound sound{1, std::vector<float>(count)};
    for (size_t i = 0; i < count; ++i) {
        const double t = timeOf(i);
        const double s = std::sin(twoPiD * low * t) + std::sin(twoPiD * beat * t) + 0.35 * std::sin(twoPiD * 2.0 * low * t) +
                         0.15 * std::sin(twoPiD * 3.0 * beat * t + 1.0);
        sound.samples[i] = float(s * (0.8 + 0.2 * std::sin(twoPiD * swell * t)));
    }
    normalize(sound.samples, 0.14f);
    return sound;
}

Sound ufoSciFiSound() {
    constexpr double length = 4.0;
    const size_t count = frames(length);
    const double carrier = periodic(600.0, length);
    const double sweepRate = periodic(0.5, length);
    const double modulator = periodic(150.0, length);
    const double pulseRate = periodic(8.0, length);
    constexpr double sweepDepth = 350.0;
    Sound sound{1, std::vector<float>(count)};
    for (size_t i = 0; i < count; ++i) {
        const double t = timeOf(i);
        // Phase of a carrier whose frequency sweeps sinusoidally; periodic over the loop.
        const double phase = twoPiD * carrier * t - sweepDepth / sweepRate * std::cos(twoPiD * sweepRate * t);
        // The modulation index ranges from 0.5 to 3.5 at 1 Hz.
        const double index = 2.0 + 1.5 * std::sin(twoPiD * sweepRate * 2.0 * t);
        const double fm = std::sin(phase + index * std::sin(twoPiD * modulator * t));
        const double pulse = 0.6 + 0.4 * std::sin(twoPiD * pulseRate * t);
        sound.samples[i] = float(fm * pulse);
    }
    normalize(sound.samples, 0.09f);
    return sound;
}

Sound trashCanSound() {
    constexpr double length = 1.6;
    const size_t count = frames(length);
    const std::vector<float> noise = whiteNoise(count, 0x7A5C);
    struct Hit {
        double time;
        float strength;
    };
    const Hit hits[] = {{0.0, 1.0f}, {0.17, 0.6f}, {0.31, 0.75f}, {0.52, 0.4f}, {0.66, 0.25f}};
    const double partials[] = {420.0, 1130.0, 1960.0, 2870.0, 3710.0};
    LowPass bright(4500.0f);
    LowPass dull(900.0f);
    Sound sound{1, std::vector<float>(count)};
    for (size_t i = 0; i < count; ++i) {
        const double t = timeOf(i);
        // The difference of two low-passes keeps roughly the band between 900 and 4500 Hz. Both
        // filters are stepped every frame.
        const float band = bright(noise[i]) - dull(noise[i]);
        float s = 0.0f;
        for (const Hit& hit : hits) {
            const double dt = t - hit.time;
            // A hit adds nothing before its start time.
            if (dt < 0.0) {
                continue;
            }
            s += hit.strength * band * float(std::exp(-dt / 0.04)) * 2.5f;
            for (size_t p = 0; p < std::size(partials); ++p) {
                // Decay time constants fall from 0.35 s for the 420 Hz partial to 0.35/3.4 ≈ 0.10
                // s for the fifth partial.
                const double decay = 0.35 / (1.0 + double(p) * 0.6);
                s += hit.strength * 0.25f * float(std::exp(-dt / decay) * std::sin(twoPiD * partials[p] * dt + double(p)));
            }
        }
        // The lid rattling as it settles.
        const double rattle = std::max(0.0, std::sin(twoPiD * 23.0 * t)) * std::exp(-std::abs(t - 0.9) / 0.25);
        // Positive half-cycles of a 23 Hz sine under an envelope that peaks at 0.9 s, with a 0.25
        // s time constant on each side.
        s += float(rattle) * band * 1.2f;
        sound.samples[i] = s;
    }
    normalize(sound.samples, 0.5f);
    return sound;
}

Sound carTrunkSound() {
    constexpr double length = 0.9;
    const size_t count = frames(length);
    const std::vector<float> noise = whiteNoise(count, 0x7E0C);
    LowPass thudFilter(350.0f);
    LowPass clickFilter(5000.0f);
    Sound sound{1, std::vector<float>(count)};
    double phase = 0.0;
    for (size_t i = 0; i < count; ++i) {
        const double t = timeOf(i);
        // The pitch glides from 90 Hz at t = 0 toward 45 Hz with a 50 ms time constant. The phase
        // is accumulated because the pitch changes.
        const double hz = 45.0 + 45.0 * std::exp(-t / 0.05);
        phase += twoPiD * hz / soundSampleRate;
        const float body = float(std::sin(phase) * std::exp(-t / 0.13));
        // thudFilter is stepped here and again for tail in the same frame, so the order of these
        // two calls decides what each one reads.
        const float slam = thudFilter(noise[i]) * float(std::exp(-t / 0.03)) * 3.0f;
        const double clickTime = t - 0.025;
        // clickFilter is stepped only from 25 ms on, so its state is still 0 when the latch
        // starts. The latch then decays with a 6 ms time constant.
        const float latch = clickTime >= 0.0 ? clickFilter(noise[i]) * float(std::exp(-clickTime / 0.006)) : 0.0f;
        const float tail = thudFilter(noise[i]) * float(std::exp(-t / 0.35)) * 0.15f;
        sound.samples[i] = body + slam + 0.6f * latch + tail;
    }
    normalize(sound.samples, 0.6f);
    return sound;
}

} // namespace assetgen
