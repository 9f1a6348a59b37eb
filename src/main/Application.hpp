#pragma once

#include "SceneAudio.hpp"
#include "Settings.hpp"

#include <glm/glm.hpp>

#include <cstdint>
#include <memory>
#include <span>
#include <string>

class Audio;
class BlobBaseRadiusHold;
class BlobSimulation;
class Cubemap;
class Input;
class PerformanceWindow;
class RenderSystem;
class SceneAnimator;
class SettingsWindow;
class ShadowCascades;
class Timeline;
struct Camera;
struct VulkanContext;

namespace blob {
class System;
}
namespace scene {
struct Scene;
struct UberLight;
} // namespace scene

// Where a window sits: full screen on the primary monitor, or a plain window.
struct WindowGeometry {
    bool fullScreen = false;
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;

    bool operator==(const WindowGeometry&) const = default;
};

// The primary monitor's work area as the full-screen geometry.
WindowGeometry fullScreenGeometry(int x, int y, int width, int height);
// What F11 makes of the window: full screen becomes a 1600 x 900 window at the origin (the caller
// then centres it), a window goes full screen over the work area.
WindowGeometry toggledWindowGeometry(bool fullScreen, const WindowGeometry& workArea);

// The P key: at the start (0 s or earlier) or once the show is over (140 s or later) it restarts the
// show from 0, unpaused, from the scene camera; in between it pauses or resumes. Returns whether the
// show restarted.
bool pressShowKey(Settings& settings);

// The value of SCENE when it is set and not empty, else the city scene.
std::string scenePath(const char* sceneVariable);

// The scene's music and sound effects from the directory, with their voices silent at the origin
// (the vans' paused): the per-frame update places them and gives them their volumes.
SceneAudio loadSceneAudio(Audio& audio, const std::string& directory);

// The show clock in whole milliseconds, as the timeline takes it: truncated, the low 32 bits. The
// clock never runs before its start.
uint32_t showClockMs(float showTime);

// What moves the free camera in one frame: the cursor's movement in pixels and the keys held.
struct FreeCameraControls {
    glm::vec2 cursorDelta{0.0f};
    bool forward = false; // W
    bool back = false;    // S
    bool left = false;    // A
    bool right = false;   // D
    bool up = false;      // Space
    bool down = false;    // Left Control
    bool fast = false;    // Left Shift: ten times the speed
};

// One step of the free camera over dt seconds: the mouse turns it (yaw wrapped into [0, 2 pi),
// pitch kept within a quarter turn up or down), the keys move it at 5 units a second along its
// heading and the world's up axis; pitch never tilts the movement. Then its view is rebuilt.
void moveFreeCamera(Camera& camera, const FreeCameraControls& controls, float dt);

// The sun's colour at an elevation in degrees: white light dimmed by the air mass it crosses, black
// from 1 degree below the horizon on.
glm::vec3 sunColorAt(float elevation);
// The ambient light at the sun's elevation: a dark neutral grey at night, a desaturated twilight,
// (0.45, 0.6, 1) by day.
glm::vec3 ambientColorAt(float elevation);

// How far the sky has turned to night (0 day, 1 night) and its exposure, at the sun's elevation.
struct SkyState {
    float dayNight = 0.0f;
    float skyEv = 0.0f;
};
SkyState skyAt(float elevation);

// The spiral lights climb over dt seconds, faster above the ground, and wrap from 40 back to 0; a
// light deeper than 40 below the ground comes up into (-40, 0] with its first step.
void riseSpiralLights(std::span<scene::UberLight> lights, float dt);

// The program: start-up in the constructor, one frame per iteration of run(), teardown in reverse
// order of the members once the device is idle. Main thread only.
class Application {
public:
    Application();
    ~Application();

    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;

    // Runs frames until the window is asked to close, then waits for the device to be idle.
    void run();
    // One iteration of the main loop: input, the show's updates, the uploads, every pass, and the
    // presentation of the frame.
    void frame();

    // What frames are made with, for code that drives them one by one: the window and device, the
    // renderer, and the settings that the panels edit and the frames read (the show clock among them).
    std::unique_ptr<VulkanContext> vulkanContext;
    std::unique_ptr<RenderSystem> renderSystem;
    Settings settings;
    // The shadow cascades as the last frame fitted them to the active camera.
    const ShadowCascades& cascades() const { return *shadowCascades; }

private:
    void initContext();
    void initScene();
    void initCameras();
    void initAudio();
    void processInput();
    void captureCursorOnClick();
    // Whether a text field of the shown panels takes the keys that type.
    bool typingIntoAPanel() const;
    void reloadRenderSystem();
    void updateFreeCamera();
    void updateBlobs();
    void updateAudio();
    void updateAnimation();
    void updateLights();
    void updateGui();

    std::unique_ptr<SettingsWindow> settingsWindow;
    std::unique_ptr<Input> input;
    std::unique_ptr<Camera> freeCamera;
    std::unique_ptr<Camera> sceneCamera; // follows the scene's node "Camera"
    std::unique_ptr<scene::Scene> scene;
    std::unique_ptr<ShadowCascades> shadowCascades;
    std::unique_ptr<PerformanceWindow> performanceWindow;
    std::unique_ptr<blob::System> blobSystem;
    std::unique_ptr<BlobSimulation> blobSimulation;
    std::unique_ptr<BlobBaseRadiusHold> blobBaseRadiusHold;
    std::unique_ptr<Cubemap> daySky; // the evening sky
    std::unique_ptr<Cubemap> nightSky;
    std::unique_ptr<Audio> audio;
    SceneAudio sceneAudio;
    std::unique_ptr<SceneAnimator> sceneAnimator;
    std::unique_ptr<Timeline> timeline; // the scripted show, run from the show clock
};
