#pragma once
// Synthesised music and sound effects. Looping sounds are periodic over their length: tones complete
// whole cycles and noise is cross-faded across the seam.

#include <vector>

namespace assetgen {

inline constexpr int soundSampleRate = 22050;

struct Sound {
    int channels = 1;
    std::vector<float> samples; // interleaved
};

Sound ambianceMusic();   // slow stereo chord pad, 24 s, loops
Sound dieselBusSound();  // 72 s of idling and revving diesel; the vans seek into it
Sound carEngineSound();  // 6 s loop
Sound ufoHumSound();     // 8 s loop, low beating hum
Sound ufoSciFiSound();   // 4 s loop, FM sweep
Sound trashCanSound();   // rattling metal one-shot
Sound carTrunkSound();   // thud and latch one-shot

} // namespace assetgen
