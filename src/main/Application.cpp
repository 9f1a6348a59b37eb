/*
 * Runs a real-time animated show rendered with Vulkan. The constructor builds the window, device,
 * renderer, scene, cameras, audio and scripted timeline in a fixed order. Each frame reads input,
 * advances a single show clock by the frame time times the playback speed, and then samples
 * cameras, metaballs, sound positions, sun and sky colours and lights from that clock before
 * recording commands. Settings is the shared state: keys and panels write it, and the renderer
 * reads it through FrameInfo. The computations that need no device (window geometry, free-camera
 * motion, the sky colour curves) are free functions outside the class.
 */
#include "Application.hpp"

#include "Audio.hpp"
#include "DebugMode.hpp"
#include "PerformanceWindow.hpp"
#include "ScriptedShow.hpp"
#include "SettingsWindow.hpp"
#include "Timeline.hpp"
#include "backend/Cubemap.hpp"
#include "backend/Gui.hpp"
#include "backend/Input.hpp"
#include "backend/Logging.hpp"
#include "backend/VulkanContext.hpp"
#include "backend/Window.hpp"
#include "renderer/BlobSimulation.hpp"
#include "renderer/BlobSystem.hpp"
#include "renderer/FrameInfo.hpp"
#include "renderer/RenderSystem.hpp"
#include "renderer/ShadowCascades.hpp"
#include "scene/Camera.hpp"
#include "scene/Scene.hpp"
#include "scene/SceneAnimator.hpp"
#include "scene/SceneLoader.hpp"

#include <GLFW/glfw3.h>
#include <fmt/format.h>
#include <imgui.h>
#include <vulkan/vulkan.hpp>

#include <glm/gtc/matrix_transform.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <string_view>

namespace {

constexpr int kWindowWidth = 1600;
constexpr int kWindowHeight = 900;
// The show's end: once the clock reaches it, P restarts the show instead of pausing it.
constexpr float kShowLength = 140.0f;      // seconds
constexpr float kCameraFov = 1.2217305f;   // 70 degrees
constexpr float kCameraNear = 0.001f;
constexpr float kDegrees = 0.017453292f;   // radians per degree
// frame looks up settings.shadowCascadeSettings with at() for each cascade, so that array needs at
// least this many entries or the lookup throws.
constexpr int kShadowCascadeCount = 5;
constexpr int kMetaballCount = 6;
// Given both to the blob system and to the base-radius hold.
constexpr float kBlobVoxelSize = 0.05f;
constexpr float kBlobIsoParameter = 0.1f;

constexpr float kTwoPi = 6.2831855f;
constexpr float kHalfPi = 1.5707964f;
// Example: a 100-pixel mouse move turns the camera by 0.26 rad, about 15 degrees.
constexpr float kMouseTurn = 0.0026f;   // radians per pixel
constexpr float kFreeCameraSpeed = 5.0f; // units per second
// Height at which the spiral lights wrap back down.
constexpr float kSpiralCeiling = 40.0f;

// The animated nodes that the frames follow, besides the lights.
constexpr std::string_view kCameraNode = "Camera";
constexpr std::string_view kBlobNode = "Blob";
// One row ties an animated node to the SceneAudio voice it carries and to the Settings field that
// gives that voice's volume. The member pointers let the constructor and updateAudio walk the
// table.
struct SoundNode {
    std::string_view name;
    std::unique_ptr<SoundInstance3d> SceneAudio::*instance;
    float Settings::*volume;
};
constexpr SoundNode kSoundNodes[] = {
    {"Blue Van.Sound", &SceneAudio::blueVanInstance, &Settings::blueVanVolume},
    {"Blue Car.Sound", &SceneAudio::blueCarInstance, &Settings::blueCarVolume},
    {"White Van.Sound", &SceneAudio::whiteVanInstance, &Settings::whiteVanVolume},
    {"UFO.Sound", &SceneAudio::ufoHumInstance, &Settings::ufoVolume},
};
// Same node as the UFO hum row. It is kept out of the table so that no Settings volume is applied
// to the sci-fi voice.
constexpr std::string_view kUfoSoundNode = "UFO.Sound";

// Key states are bit flags: pressed tests only the Pressed bit, while held accepts Pressed or
// Down.
bool pressed(uint8_t state) {
    return (state & Input::Pressed) != 0;
}

bool held(uint8_t state) {
    return (state & (Input::Pressed | Input::Down)) != 0;
}

// Clamps first, so 1.2 gives 1 and -0.5 gives 0; 0.5 gives 0.5 and 0.25 gives 0.15625.
float smoothstep01(float x) {
    const float s = std::clamp(x, 0.0f, 1.0f);
    return s * s * (3.0f - 2.0f * s);
}

// Used both for the start-up placement outside debug mode and for the F11 toggle.
WindowGeometry primaryWorkArea() {
    int x = 0, y = 0, width = 0, height = 0;
    glfwGetMonitorWorkarea(glfwGetPrimaryMonitor(), &x, &y, &width, &height);
    return fullScreenGeometry(x, y, width, height);
}

// A null monitor puts the window back into windowed mode at x, y with the given size;
// GLFW_DONT_CARE leaves the refresh rate to GLFW.
void place(glfw::Window& window, const WindowGeometry& geometry) {
    glfwSetWindowMonitor(window.handle(), geometry.fullScreen ? glfwGetPrimaryMonitor() : nullptr, geometry.x,
                         geometry.y, geometry.width, geometry.height, GLFW_DONT_CARE);
}

// Refits the camera to the swapchain only when the extent changed.
void fitViewport(Camera& camera, float width, float height) {
    // The exact float comparison holds because both sides come from integer swapchain extents.
    if (camera.width != width || camera.height != height) {
        camera.width = width;
        camera.height = height;
        camera.updateProjection();
    }
}

} // namespace

WindowGeometry fullScreenGeometry(int x, int y, int width, int height) {
    return {true, x, y, width, height};
}

WindowGeometry toggledWindowGeometry(bool fullScreen, const WindowGeometry& workArea) {
    if (fullScreen) {
        return {false, 0, 0, kWindowWidth, kWindowHeight};
    }
    return fullScreenGeometry(workArea.x, workArea.y, workArea.width, workArea.height);
}

bool pressShowKey(Settings& settings) {
    // The <= 0 test also catches exactly 0, so P at the very start plays the show. Example: at 50
    // s it only toggles the pause and returns false; at 140 s it resets.
    if (settings.showTime <= 0.0f || settings.showTime >= kShowLength) {
        settings.showTime = 0.0f;
        settings.pauseAnimation = false;
        settings.debugCamera = false;
        return true;
    }
    settings.pauseAnimation = !settings.pauseAnimation;
    return false;
}

std::string scenePath(const char* sceneVariable) {
    // An empty variable counts as unset.
    if (sceneVariable != nullptr && *sceneVariable != '\0') {
        return sceneVariable;
    }
    return "resources/scenes/city_scene.glb";
}

SceneAudio loadSceneAudio(Audio& audio, const std::string& directory) {
    const auto path = [&directory](const char* file) { return directory + "/" + file; };
    const glm::vec3 origin(0.0f);
    SceneAudio sounds;

    sounds.music = audio.loadMusic(path("ambiance.ogg"));
    sounds.music->setLooping(true);

    sounds.dieselBus = audio.loadSoundEffect(path("diesel_bus.ogg"));
    sounds.engine = audio.loadSoundEffect(path("car_engine.ogg"));
    sounds.engine->setLooping(true);

    // Every voice starts at volume 0. The car engine, the hum and the sci-fi voices play and loop
    // at once, silent until their volume is set; the van voices wait paused.
    sounds.blueCarInstance = sounds.engine->createInstance3d(origin, 0.0f, origin);
    sounds.blueVanInstance = sounds.dieselBus->createInstance3d(origin, 0.0f, origin);
    sounds.blueVanInstance->pause();
    sounds.whiteVanInstance = sounds.dieselBus->createInstance3d(origin, 0.0f, origin);
    sounds.whiteVanInstance->pause();

    sounds.spaceshipHum = audio.loadSoundEffect(path("ufo_hum.ogg"));
    sounds.spaceshipHum->setLooping(true);
    sounds.ufoHumInstance = sounds.spaceshipHum->createInstance3d(origin, 0.0f, origin);

    sounds.carTrunk = audio.loadSoundEffect(path("car_trunk.wav"));
    sounds.trashCan = audio.loadSoundEffect(path("trash_can.ogg"));

    sounds.scifi = audio.loadSoundEffect(path("ufo_scifi.ogg"));
    sounds.scifi->setLooping(true);
    sounds.ufoSciFiInstance = sounds.scifi->createInstance3d(origin, 0.0f, origin);
    return sounds;
}

uint32_t showClockMs(float showTime) {
    // Negative times read as 0. Example: 1.2345 s becomes 1234 ms. Values beyond 2^32 ms keep only
    // their low 32 bits.
    const auto ms = static_cast<int64_t>(std::max(showTime, 0.0f) * 1000.0f);
    return static_cast<uint32_t>(ms);
}

void moveFreeCamera(Camera& camera, const FreeCameraControls& controls, float dt) {
    camera.yaw -= controls.cursorDelta.x * kMouseTurn;
    // Example: a yaw of -0.1 becomes -0.1 + 2 pi, about 6.183; a yaw of 7.0 becomes about 0.717.
    camera.yaw = std::abs(camera.yaw - std::floor(camera.yaw / kTwoPi) * kTwoPi);
    camera.pitch = std::clamp(camera.pitch - controls.cursorDelta.y * kMouseTurn, -kHalfPi, kHalfPi);

    const auto axis = [](bool positive, bool negative) {
        // Gives +5, -5 or 0. When both keys of a pair are held, they cancel to 0.
        return kFreeCameraSpeed * (static_cast<float>(positive) - static_cast<float>(negative));
    };
    const float x = axis(controls.right, controls.left);
    const float y = axis(controls.up, controls.down);
    // Positive z is backwards, so W moves along the heading's -Z axis.
    const float z = axis(controls.back, controls.forward);
    // The heading's columns are its right, up and back axes. Only yaw goes into it, which is why
    // pitch never tilts the movement.
    const glm::mat4 heading = glm::rotate(glm::mat4(1.0f), camera.yaw, glm::vec3(0.0f, 1.0f, 0.0f));
    // Holding Shift gives 50 units a second.
    const float speedUp = controls.fast ? 10.0f : 1.0f;
    camera.position += dt * speedUp *
                       (x * glm::vec3(heading[0]) + y * glm::vec3(heading[1]) + z * glm::vec3(heading[2]));
    camera.updateView();
}

glm::vec3 sunColorAt(float elevation) {
    // The clamp keeps the zenith within [0, 91] degrees, so 96.08 minus the zenith stays positive
    // and the pow below is defined. d ramps from 0 at -1 degree to 1 at the horizon.
    const float b = std::clamp(elevation, -1.0f, 90.0f);
    const float d = smoothstep01(b + 1.0f);
    if (d <= 0.0f) {
        return glm::vec3(0.0f);
    }
    const float zenith = 90.0f - b; // degrees
    // Worked example: at elevation 90 the zenith is 0, the correction term is about 2.9e-4, and
    // the air mass is about 0.9997.
    const float airMass = 1.0f / (std::cos(zenith * kDegrees) + 0.50572f * std::pow(96.07995f - zenith, -1.6364f));
    const auto transmitted = [airMass](float rayleigh, float mie, float ozone) {
        return std::exp(-(airMass * rayleigh + airMass * mie + airMass * ozone));
    };
    // Each channel attenuates by its own Rayleigh, Mie and ozone coefficients times the air mass.
    // With the sun overhead this gives about (1, 0.98, 0.95).
    return glm::vec3(transmitted(5.8e-6f, 2.1e-5f, 6.5e-7f), 0.98f * transmitted(1.35e-5f, 2.1e-5f, 1.15e-6f),
                     0.95f * transmitted(3.31e-5f, 2.1e-5f, 3.5e-7f)) *
           d;
}

glm::vec3 ambientColorAt(float elevation) {
    const float e = std::clamp(elevation, -18.0f, 90.0f);
    // Three ramps: o runs from -18 to -6 degrees, u from -6 to 10, and w from -2 to 10.
    const float o = smoothstep01((e + 18.0f) / 12.0f);
    const float u = smoothstep01((e + 6.0f) / 16.0f);
    const float w = smoothstep01((e + 2.0f) / 12.0f);
    const glm::vec3 night(0.01f, 0.01f, 0.02f);
    const glm::vec3 twilight(0.15f, 0.2f, 0.35f);
    const glm::vec3 day(0.45f, 0.6f, 1.0f);
    const glm::vec3 color = (twilight * o + night * (1.0f - o)) * (1.0f - u) + day * u;
    const float grey = 0.333f * color.r + 0.333f * color.g + 0.333f * color.b;
    // w fades from full grey to full colour. Example: at -6 degrees o is 1 and u and w are 0, so
    // the twilight colour turns into grey 0.233.
    return color * w + glm::vec3(grey) * (1.0f - w);
}

SkyState skyAt(float elevation) {
    // s ramps from -18 degrees to the horizon. Examples: -18 gives (1, -2.25), -9 gives (0.5,
    // -0.375), and 0 or above gives (0, 1.5).
    const float s = smoothstep01((elevation + 18.0f) / 18.0f);
    return {1.0f - s, 3.75f * s - 2.25f};
}

void riseSpiralLights(std::span<scene::UberLight> lights, float dt) {
    for (scene::UberLight& light : lights) {
        float& y = light.position.y;
        // The climb rate is 3 units a second at or below the ground, plus half the height above
        // it. Example: y = 10 and dt = 0.1 give 10.8, and 39.9 rising past 40 wraps to just above
        // 0.
        y = std::fmod(y + (std::max(y, 0.0f) * 0.5f + 3.0f) * dt, kSpiralCeiling); // keeps the sign of y
    }
}

Application::Application() {
    // Outside debug mode the show opens with panels hidden and on the scene camera.
    settings.showGui = debugMode;
    settings.debugCamera = debugMode;
    initContext();

    glfw::Window& window = *vulkanContext->window;
    input = std::make_unique<Input>(window);
    // Raw motion is requested only where the platform supports it.
    if (glfwRawMouseMotionSupported() == GLFW_TRUE) {
        glfwSetInputMode(window.handle(), GLFW_RAW_MOUSE_MOTION, GLFW_TRUE);
    }
    // The renderer must exist before initScene, which hands it the shadow maps.
    renderSystem = std::make_unique<RenderSystem>(*vulkanContext);
    settingsWindow = std::make_unique<SettingsWindow>();

    initScene();
    // Cameras come after the scene because the scene camera starts at the Camera node's transform.
    initCameras();
    initAudio();
    timeline = std::make_unique<Timeline>();
    // The timeline script takes sceneAudio, so initAudio must run before it.
    createSceneAnimation(*timeline, settings, *scene, sceneAudio);
    performanceWindow = std::make_unique<PerformanceWindow>();
    sceneAnimator = std::make_unique<SceneAnimator>(*scene);
    // What the frames follow and the scene lacks stays at the origin: said once, here.
    hasAnimatedNodeOrWarn(scene->animatedNodes, kCameraNode);
    for (const SoundNode& node : kSoundNodes) {
        hasAnimatedNodeOrWarn(scene->animatedNodes, node.name);
    }

    renderSystem->recreate(settings);
    // The window was created hidden, so it is placed here before it is first shown.
    if (!debugMode) {
        place(window, primaryWorkArea());
    }
    glfwShowWindow(window.handle());
    glfwFocusWindow(window.handle());
    input->disableCursor();
}

Application::~Application() {
    // Also after an exception left run(): no GPU object may go while the device still uses it, and
    // a destructor must not throw (a lost device makes the wait fail).
    try {
        if (vulkanContext && vulkanContext->device) {
            vulkanContext->device->waitIdle();
        }
    } catch (const std::exception& exception) {
        logging::error(fmt::format("Waiting for the device at teardown failed: {}", exception.what()));
    }
}

void Application::initContext() {
    glfw::WindowCreateInfo createInfo;
    createInfo.width = kWindowWidth;
    createInfo.height = kWindowHeight;
    createInfo.title = "Velmora";
    createInfo.visible = false;
    vulkanContext = std::make_unique<VulkanContext>(VulkanContext::create(createInfo));
    // Async compute is turned on only when the context found a separate compute queue.
    settings.asyncCompute = static_cast<bool>(vulkanContext->computeQueue.queue);
    logging::info("Using present mode: " + vk::to_string(vulkanContext->swapchain->presentMode));
    vulkanContext->window->centerOnMonitor();
}

void Application::initScene() {
    VulkanContext& context = *vulkanContext;
    scene::SceneLoader loader(*context.allocator, *context.device, context.physicalDevice, context.transferQueue,
                              context.graphicsQueue, context.computeQueue);
    const std::string path = scenePath(std::getenv("SCENE"));
    logging::info("Loading scene from file: " + path);
    scene = std::make_unique<scene::Scene>(loader.load(path));
    // The shadow map size is read from settings once, here.
    shadowCascades = std::make_unique<ShadowCascades>(*context.device, *context.allocator,
                                                      static_cast<uint32_t>(settings.shadowMapSize),
                                                      kShadowCascadeCount);
    renderSystem->initializeShadowMaps(*shadowCascades);
    daySky = std::make_unique<Cubemap>(*context.allocator, *context.device, context.transferQueue,
                                       context.graphicsQueue, cubemapFacePaths("resources/skybox/evening_sky"));
    nightSky = std::make_unique<Cubemap>(*context.allocator, *context.device, context.transferQueue,
                                         context.graphicsQueue, cubemapFacePaths("resources/skybox/night_sky"));
    blobSystem = std::make_unique<blob::System>(*context.allocator, *context.device, kMetaballCount, kBlobVoxelSize);
    blobSimulation = std::make_unique<BlobSimulation>(kMetaballCount);
    blobBaseRadiusHold = std::make_unique<BlobBaseRadiusHold>(kBlobVoxelSize);
}

void Application::initCameras() {
    freeCamera = std::make_unique<Camera>(kCameraFov, kCameraNear, glm::vec3(0.0f, 1.0f, 5.0f), glm::vec3(0.0f));
    // Looks up the same name as kCameraNode. Without that node the scene camera starts as a copy
    // of the free camera.
    const auto node = scene->animatedNodes.find("Camera");
    if (node != scene->animatedNodes.end()) {
        sceneCamera = std::make_unique<Camera>(kCameraFov, kCameraNear,
                                               scene->objects.at(node->second.objectIndex).worldTransform);
    } else {
        sceneCamera = std::make_unique<Camera>(*freeCamera);
    }
}

void Application::initAudio() {
    audio = Audio::create();
    sceneAudio = loadSceneAudio(*audio, "resources/audio");
}

void Application::run() {
    glfw::Window& window = *vulkanContext->window;
    while (!window.shouldClose()) {
        frame();
    }
    // Waits for the device so that teardown never frees objects the GPU is still using.
    vulkanContext->device->waitIdle();
}

void Application::frame() {
    renderSystem->beginFrame(settings);
    input->update();
    // Input is handled before the clock moves. A pause pressed this frame already stops this
    // frame's advance, and a restart sets the clock to 0, which then becomes this frame's delta
    // time.
    processInput();
    if (!settings.pauseAnimation) {
        // Example: dt 0.016 s at playback speed 2 advances the show by 0.032 s.
        settings.showTime += input->deltaTime * settings.playbackSpeed;
    }
    updateFreeCamera();
    // The scene camera follows its node every frame, even while the free camera is active.
    sceneCamera->setFromTransform(sceneAnimator->sampleNode(kCameraNode, settings.showTime));
    updateBlobs();
    updateAudio();
    updateAnimation();
    updateLights();

    renderSystem->beginCommandBuffers();
    renderSystem->gui->newFrame();
    captureCursorOnClick();
    updateGui();

    const vk::Extent2D extent = vulkanContext->swapchain->extent;
    const auto width = static_cast<float>(extent.width);
    const auto height = static_cast<float>(extent.height);
    // Both cameras are refitted before the cascades read the active camera's aspect.
    fitViewport(*freeCamera, width, height);
    fitViewport(*sceneCamera, width, height);
    const Camera& camera = settings.debugCamera ? *freeCamera : *sceneCamera;

    shadowCascades->splitLambda = settings.cascadeSplitLambda;
    shadowCascades->distance = settings.cascadeDistance;
    const float elevation = settings.sun.elevation * kDegrees;
    const float azimuth = settings.sun.azimuth * kDegrees;
    // The light direction points away from the sun. Examples: elevation 90 gives (0, -1, 0);
    // elevation 0 with azimuth 0 gives (0, 0, -1).
    const glm::vec3 lightDirection(-std::cos(elevation) * std::sin(azimuth), -std::sin(elevation),
                                   -std::cos(elevation) * std::cos(azimuth));
    shadowCascades->update(camera.fov, camera.aspect, camera.view, lightDirection);
    for (std::size_t i = 0; i < shadowCascades->cascades.size(); ++i) {
        applyCascadeSettings(settings.shadowCascadeSettings.at(i), shadowCascades->cascades[i]);
    }

    const std::vector<glm::mat4> transforms = sceneAnimator->evaluateInstances(settings.showTime);
    // Nothing is uploaded when the animator yields no instance transforms.
    if (!transforms.empty()) {
        renderSystem->uploadInstanceTransforms(scene->gpu, transforms);
    }
    renderSystem->uploadLights(scene->gpu, scene->lights);

    // FrameInfo holds raw pointers to members that outlive the render call.
    FrameInfo frameInfo;
    frameInfo.scene = &scene->gpu;
    frameInfo.camera = &camera;
    frameInfo.shadowCascades = shadowCascades.get();
    frameInfo.sun = &settings.sun;
    frameInfo.settings = &settings;
    frameInfo.blobSystem = blobSystem.get();
    frameInfo.daySky = daySky.get();
    frameInfo.nightSky = nightSky.get();
    frameInfo.time = settings.showTime;
    renderSystem->render(frameInfo);
    renderSystem->endFrame(settings);
}

void Application::processInput() {
    const auto& keys = input->keys;
    if (pressed(keys[GLFW_KEY_F5])) {
        reloadRenderSystem();
    }
    if (pressed(keys[GLFW_KEY_F1])) {
        settings.debugCamera = !settings.debugCamera;
    }
    if (pressed(keys[GLFW_KEY_F3])) {
        settings.showGui = !settings.showGui;
    }
    if (pressed(keys[GLFW_KEY_F11])) {
        glfw::Window& window = *vulkanContext->window;
        // The current mode is read from whether the window has a monitor.
        const bool fullScreen = glfwGetWindowMonitor(window.handle()) != nullptr;
        place(window, toggledWindowGeometry(fullScreen, primaryWorkArea()));
        if (fullScreen) {
            window.centerOnMonitor();
        }
    }
    // A P typed into a panel's field is the field's.
    if (pressed(keys[GLFW_KEY_P]) && !typingIntoAPanel() && pressShowKey(settings)) {
        timeline->reset();
    }
    // Escape or Left Alt releases the captured cursor.
    if (input->cursorDisabled && (pressed(keys[GLFW_KEY_ESCAPE]) || pressed(keys[GLFW_KEY_LEFT_ALT]))) {
        input->enableCursor();
    }
    // The panels ignore the mouse while it turns the camera, and while they are hidden.
    ImGuiIO& io = renderSystem->gui->io();
    if (input->cursorDisabled || !settings.showGui) {
        io.ConfigFlags |= ImGuiConfigFlags_NoMouse;
    } else {
        io.ConfigFlags &= ~ImGuiConfigFlags_NoMouse;
    }
}

// A left click captures the cursor unless the shown panels take it. Whether they do is ImGui's own
// verdict in the GUI frame that sees the click: where the button went down (the cursor may have come
// onto a panel or left it since the last frame, or moved on since), and with the buttons held then (a
// click is not a panel's while a button pressed beside the panels is held). Hidden, they take none.
void Application::captureCursorOnClick() {
    if (input->cursorDisabled) {
        return;
    }
    const ImGuiIO& io = renderSystem->gui->io();
    const bool clicked = settings.showGui ? io.MouseClicked[ImGuiMouseButton_Left] && !io.WantCaptureMouse
                                          : pressed(input->mouseButtons[GLFW_MOUSE_BUTTON_LEFT]);
    if (clicked) {
        input->disableCursor();
    }
}

bool Application::typingIntoAPanel() const {
    return settings.showGui && renderSystem->gui->takesTyping();
}

void Application::updateGui() {
    // Fence and Advance are this frame's; the others are still the previous frame's.
    const std::pair<const char*, double> timings[] = {
        {"Fence", renderSystem->fenceMs},   {"Advance", renderSystem->advanceMs},
        {"Record", renderSystem->recordMs}, {"Submit", renderSystem->submitMs},
        {"Present", renderSystem->presentMs}, {"Total", renderSystem->totalMs},
    };
    for (const auto& [name, value] : timings) {
        // Appends one entry per timing to the window every frame.
        performanceWindow->timings.push_back({name, static_cast<float>(value)});
    }
    performanceWindow->addFrameTime(input->deltaTime);
    performanceWindow->draw();
    settingsWindow->draw(settings);
}

void Application::updateFreeCamera() {
    // The free camera moves only in debug-camera mode and only while the cursor is captured.
    if (!settings.debugCamera || !input->cursorDisabled) {
        return;
    }
    // The keys that type are a panel's field's while it takes them; the mouse still turns the camera.
    static constexpr std::array<uint8_t, Input::keyCount> none{};
    // The all-zero array makes every held() test false.
    const auto& keys = typingIntoAPanel() ? none : input->keys;
    FreeCameraControls controls;
    controls.cursorDelta = input->cursorDelta;
    controls.forward = held(keys[GLFW_KEY_W]);
    controls.back = held(keys[GLFW_KEY_S]);
    controls.left = held(keys[GLFW_KEY_A]);
    controls.right = held(keys[GLFW_KEY_D]);
    controls.up = held(keys[GLFW_KEY_SPACE]);
    controls.down = held(keys[GLFW_KEY_LEFT_CONTROL]);
    controls.fast = held(keys[GLFW_KEY_LEFT_SHIFT]);
    moveFreeCamera(*freeCamera, controls, input->deltaTime);
}

// The metaballs wobble in real time, also while the show is paused, around the node that the show
// moves; with the switch off they keep their last places.
void Application::updateBlobs() {
    if (!settings.animateBlobNode) {
        return;
    }
    // Set again every frame.
    blobSystem->isoParameter = kBlobIsoParameter;
    const glm::vec3 centre = sceneAnimator->samplePosition(kBlobNode, settings.showTime);
    blobSimulation->step(blobSimulationStep(input->deltaTime, settings.blobAnimationSpeed));
    placeMetaballs(blobSystem->metaballs, blobSimulation->particles, centre, settings, *blobBaseRadiusHold);
}

void Application::updateAudio() {
    // The engine skips the OpenAL call when the volume is unchanged.
    audio->engine().setVolume(settings.masterVolume);
    sceneAudio.music->setVolume(settings.ambientVolume);
    for (const SoundNode& node : kSoundNodes) {
        // Dereferences the row's member pointers into sceneAudio and settings.
        SoundInstance3d& instance = *(sceneAudio.*node.instance);
        instance.setPosition(sceneAnimator->samplePosition(node.name, settings.showTime));
        instance.setVolume(settings.*node.volume);
    }
    // Its volume belongs to the show.
    sceneAudio.ufoSciFiInstance->setPosition(sceneAnimator->samplePosition(kUfoSoundNode, settings.showTime));

    const Camera& camera = settings.debugCamera ? *freeCamera : *sceneCamera;
    // glm indexes view[column][row], so these are the view matrix's third row: the camera's +Z
    // axis in world space, negated into its forward direction.
    const glm::vec3 lookingAt(-camera.view[0][2], -camera.view[1][2], -camera.view[2][2]);
    audio->setListener(camera.position, lookingAt);
}

void Application::updateAnimation() {
    // The timeline runs from the integer millisecond clock.
    timeline->update(showClockMs(settings.showTime));
    const float elevation = settings.sun.elevation;
    // These values go into settings, which the renderer reads through frameInfo.
    settings.sun.color = sunColorAt(elevation);
    settings.ambientColor = ambientColorAt(elevation);
    const SkyState sky = skyAt(elevation);
    settings.dayNight = sky.dayNight;
    settings.skyEv = sky.skyEv;
    if (settings.risingLights) {
        // This uses real frame time, not show time, so the spiral lights keep rising while the
        // show is paused.
        riseSpiralLights(spiralLights(*scene), input->deltaTime);
    }
}

void Application::updateLights() {
    for (const scene::AnimatedLight& animated : scene->animatedLights) {
        const glm::mat4 transform = sceneAnimator->sampleNode(animated.name, settings.showTime);
        scene::UberLight& light = scene->lights.at(animated.lightIndex);
        // A light takes its node's translation column as its position.
        light.position = glm::vec3(transform[3]);
        // A nonzero cone scale marks a spot light.
        if (light.coneScale != 0.0f) {
            // Spot lights shine along their node's -Z axis.
            light.octDirection = scene::encodeOctahedral(-glm::vec3(transform[2]));
        }
    }
}

void Application::reloadRenderSystem() {
    logging::info("Reloading render system");
    // The device must be idle before recreate frees what in-flight frames use.
    vulkanContext->device->waitIdle();
    try {
        renderSystem->recreate(settings);
    } catch (const std::exception& exception) {
        // A failed reload is only logged, and the loop keeps running.
        logging::error(std::string("Reload failed: ") + exception.what());
    }
}
