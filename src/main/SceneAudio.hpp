#pragma once

#include "Audio.hpp"

#include <memory>

// The sounds of the scene and their voices, each under "resources/audio/". Members are destroyed in
// reverse order: the voices stop before the sounds they play are deleted.
struct SceneAudio {
    std::unique_ptr<MusicTrack> music;          // "ambiance.ogg", looping
    std::unique_ptr<SoundEffect> dieselBus;     // "diesel_bus.ogg": the two vans
    std::unique_ptr<SoundEffect> engine;        // "car_engine.ogg", looping: the blue car
    std::unique_ptr<SoundEffect> spaceshipHum;  // "ufo_hum.ogg", looping
    std::unique_ptr<SoundEffect> carTrunk;      // "car_trunk.wav": one-shot
    std::unique_ptr<SoundEffect> trashCan;      // "trash_can.ogg": one-shot
    std::unique_ptr<SoundEffect> scifi;         // "ufo_scifi.ogg", looping
    std::unique_ptr<SoundInstance3d> blueCarInstance;   // engine, follows "Blue Car.Sound"
    std::unique_ptr<SoundInstance3d> blueVanInstance;   // dieselBus, follows "Blue Van.Sound"
    std::unique_ptr<SoundInstance3d> whiteVanInstance;  // dieselBus, follows "White Van.Sound"
    std::unique_ptr<SoundInstance3d> ufoHumInstance;    // spaceshipHum, follows "UFO.Sound"
    std::unique_ptr<SoundInstance3d> ufoSciFiInstance;  // scifi, follows "UFO.Sound"
};
