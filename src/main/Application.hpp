#pragma once

#include "SceneAudio.hpp"
#include "Settings.hpp"

#include <glm/vec3.hpp>

#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

class Audio;
class BlobSimulation;
class Input;
class RenderSystem;
class ShadowCascades;
struct Camera;
struct VulkanContext;

namespace blob {
class System;
}
namespace scene {
struct AnimatedNode;
struct Object;
struct Scene;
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

// The stored (rest) translation of an animated node's object; the origin, with a warning, when the
// scene has no such node.
glm::vec3 restPositionOrOrigin(const std::vector<scene::Object>& objects,
                               const std::unordered_map<std::string, scene::AnimatedNode>& animatedNodes,
                               std::string_view name);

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

private:
    void initContext();
    void initScene();
    void initCameras();
    void initAudio();
    void processInput();
    void reloadRenderSystem();

    std::unique_ptr<VulkanContext> vulkanContext;
    std::unique_ptr<RenderSystem> renderSystem;
    Settings settings;
    std::unique_ptr<Input> input;
    std::unique_ptr<Camera> freeCamera;
    std::unique_ptr<Camera> sceneCamera; // follows the scene's node "Camera"
    std::unique_ptr<scene::Scene> scene;
    std::unique_ptr<ShadowCascades> shadowCascades;
    std::unique_ptr<blob::System> blobSystem;
    std::unique_ptr<BlobSimulation> blobSimulation;
    std::unique_ptr<Audio> audio;
    SceneAudio sceneAudio;
    // Where the show's one-shot sounds play: resolved once, so a scene without the node still plays.
    glm::vec3 dumpsterSoundPosition{0.0f};
};
