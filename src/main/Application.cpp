#include "Application.hpp"

#include "Audio.hpp"
#include "DebugMode.hpp"
#include "ScriptedShow.hpp"
#include "Timeline.hpp"
#include "backend/Input.hpp"
#include "backend/Logging.hpp"
#include "backend/VulkanContext.hpp"
#include "backend/Window.hpp"
#include "renderer/FrameInfo.hpp"
#include "renderer/RenderSystem.hpp"
#include "renderer/ShadowCascades.hpp"
#include "scene/Camera.hpp"
#include "scene/Scene.hpp"
#include "scene/SceneLoader.hpp"

#include <GLFW/glfw3.h>
#include <fmt/format.h>
#include <vulkan/vulkan.hpp>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <exception>

namespace {

constexpr int kWindowWidth = 1600;
constexpr int kWindowHeight = 900;
constexpr float kShowLength = 140.0f;      // seconds
constexpr float kCameraFov = 1.2217305f;   // 70 degrees
constexpr float kCameraNear = 0.001f;
constexpr float kDegrees = 0.017453292f;   // radians per degree
constexpr int kShadowCascadeCount = 5;

bool pressed(uint8_t state) {
    return (state & Input::Pressed) != 0;
}

WindowGeometry primaryWorkArea() {
    int x = 0, y = 0, width = 0, height = 0;
    glfwGetMonitorWorkarea(glfwGetPrimaryMonitor(), &x, &y, &width, &height);
    return fullScreenGeometry(x, y, width, height);
}

void place(glfw::Window& window, const WindowGeometry& geometry) {
    glfwSetWindowMonitor(window.handle(), geometry.fullScreen ? glfwGetPrimaryMonitor() : nullptr, geometry.x,
                         geometry.y, geometry.width, geometry.height, GLFW_DONT_CARE);
}

// Refits the camera to the swapchain only when the extent changed.
void fitViewport(Camera& camera, float width, float height) {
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
    const auto ms = static_cast<int64_t>(std::max(showTime, 0.0f) * 1000.0f);
    return static_cast<uint32_t>(ms);
}

Application::Application() {
    settings.showGui = debugMode;
    settings.debugCamera = debugMode;
    initContext();

    glfw::Window& window = *vulkanContext->window;
    input = std::make_unique<Input>(window);
    if (glfwRawMouseMotionSupported() == GLFW_TRUE) {
        glfwSetInputMode(window.handle(), GLFW_RAW_MOUSE_MOTION, GLFW_TRUE);
    }
    renderSystem = std::make_unique<RenderSystem>(*vulkanContext);

    initScene();
    initCameras();
    initAudio();
    timeline = std::make_unique<Timeline>();
    createSceneAnimation(*timeline, settings, *scene, sceneAudio);

    renderSystem->recreate(settings);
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
    settings.asyncCompute = static_cast<bool>(vulkanContext->computeQueue.queue);
    logging::info("Using present mode: " + vk::to_string(vulkanContext->swapchain->presentMode));
    vulkanContext->window->centerOnMonitor();
}

void Application::initScene() {
    VulkanContext& context = *vulkanContext;
    scene::SceneLoader loader(*context.allocator, *context.device, context.physicalDevice, context.transferQueue,
                              context.graphicsQueue);
    const std::string path = scenePath(std::getenv("SCENE"));
    logging::info("Loading scene from file: " + path);
    scene = std::make_unique<scene::Scene>(loader.load(path));
    shadowCascades = std::make_unique<ShadowCascades>(*context.device, *context.allocator,
                                                      static_cast<uint32_t>(settings.shadowMapSize),
                                                      kShadowCascadeCount);
    renderSystem->initializeShadowMaps(*shadowCascades);
}

void Application::initCameras() {
    freeCamera = std::make_unique<Camera>(kCameraFov, kCameraNear, glm::vec3(0.0f, 1.0f, 5.0f), glm::vec3(0.0f));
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
        renderSystem->beginFrame(settings);
        input->update();
        processInput();
        if (!settings.pauseAnimation) {
            settings.showTime += input->deltaTime * settings.playbackSpeed;
        }
        updateAnimation();

        renderSystem->beginCommandBuffers();

        const vk::Extent2D extent = vulkanContext->swapchain->extent;
        const auto width = static_cast<float>(extent.width);
        const auto height = static_cast<float>(extent.height);
        fitViewport(*freeCamera, width, height);
        fitViewport(*sceneCamera, width, height);
        const Camera& camera = settings.debugCamera ? *freeCamera : *sceneCamera;

        shadowCascades->splitLambda = settings.cascadeSplitLambda;
        shadowCascades->distance = settings.cascadeDistance;
        const float elevation = settings.sun.elevation * kDegrees;
        const float azimuth = settings.sun.azimuth * kDegrees;
        const glm::vec3 lightDirection(-std::cos(elevation) * std::sin(azimuth), -std::sin(elevation),
                                       -std::cos(elevation) * std::cos(azimuth));
        shadowCascades->update(camera.fov, camera.aspect, camera.view, lightDirection);
        for (std::size_t i = 0; i < shadowCascades->cascades.size(); ++i) {
            applyCascadeSettings(settings.shadowCascadeSettings.at(i), shadowCascades->cascades[i]);
        }

        FrameInfo frameInfo;
        frameInfo.scene = &scene->gpu;
        frameInfo.camera = &camera;
        frameInfo.shadowCascades = shadowCascades.get();
        frameInfo.sun = &settings.sun;
        frameInfo.settings = &settings;
        frameInfo.time = settings.showTime;
        renderSystem->render(frameInfo);
        renderSystem->endFrame(settings);
    }
    vulkanContext->device->waitIdle();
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
        const bool fullScreen = glfwGetWindowMonitor(window.handle()) != nullptr;
        place(window, toggledWindowGeometry(fullScreen, primaryWorkArea()));
        if (fullScreen) {
            window.centerOnMonitor();
        }
    }
    if (pressed(keys[GLFW_KEY_P]) && pressShowKey(settings)) {
        timeline->reset();
    }
    if (input->cursorDisabled) {
        if (pressed(keys[GLFW_KEY_ESCAPE]) || pressed(keys[GLFW_KEY_LEFT_ALT])) {
            input->enableCursor();
        }
    } else if (pressed(input->mouseButtons[GLFW_MOUSE_BUTTON_LEFT])) {
        input->disableCursor();
    }
}

void Application::updateAnimation() {
    timeline->update(showClockMs(settings.showTime));
}

void Application::reloadRenderSystem() {
    logging::info("Reloading render system");
    vulkanContext->device->waitIdle();
    try {
        renderSystem->recreate(settings);
    } catch (const std::exception& exception) {
        logging::error(std::string("Reload failed: ") + exception.what());
    }
}
