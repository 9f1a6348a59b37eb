#include "Application.hpp"

#include "Audio.hpp"
#include "DebugMode.hpp"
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
constexpr int kMetaballCount = 6;
constexpr float kBlobVoxelSize = 0.05f;

std::string audioPath(const char* file) {
    return std::string("resources/audio/") + file;
}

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

glm::vec3 restPositionOrOrigin(const std::vector<scene::Object>& objects,
                               const std::unordered_map<std::string, scene::AnimatedNode>& animatedNodes,
                               std::string_view name) {
    const auto node = animatedNodes.find(std::string(name));
    if (node == animatedNodes.end() || node->second.objectIndex >= objects.size()) {
        logging::warn(fmt::format("The scene has no animated node '{}': the origin stands in for it", name));
        return glm::vec3(0.0f);
    }
    return glm::vec3(objects[node->second.objectIndex].worldTransform[3]);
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
    blobSystem = std::make_unique<blob::System>(*context.allocator, *context.device, kMetaballCount, kBlobVoxelSize);
    blobSimulation = std::make_unique<BlobSimulation>(kMetaballCount);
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
    const glm::vec3 origin(0.0f);

    sceneAudio.music = audio->loadMusic(audioPath("ambiance.ogg"));
    sceneAudio.music->setLooping(true);

    sceneAudio.dieselBus = audio->loadSoundEffect(audioPath("diesel_bus.ogg"));
    sceneAudio.engine = audio->loadSoundEffect(audioPath("car_engine.ogg"));
    sceneAudio.engine->setLooping(true);

    // The voices start silent at the origin; every frame gives them their places and volumes.
    sceneAudio.blueCarInstance = sceneAudio.engine->createInstance3d(origin, 0.0f, origin);
    sceneAudio.blueVanInstance = sceneAudio.dieselBus->createInstance3d(origin, 0.0f, origin);
    sceneAudio.blueVanInstance->pause();
    sceneAudio.whiteVanInstance = sceneAudio.dieselBus->createInstance3d(origin, 0.0f, origin);
    sceneAudio.whiteVanInstance->pause();

    sceneAudio.spaceshipHum = audio->loadSoundEffect(audioPath("ufo_hum.ogg"));
    sceneAudio.spaceshipHum->setLooping(true);
    sceneAudio.ufoHumInstance = sceneAudio.spaceshipHum->createInstance3d(origin, 0.0f, origin);

    sceneAudio.carTrunk = audio->loadSoundEffect(audioPath("car_trunk.wav"));
    sceneAudio.trashCan = audio->loadSoundEffect(audioPath("trash_can.ogg"));

    sceneAudio.scifi = audio->loadSoundEffect(audioPath("ufo_scifi.ogg"));
    sceneAudio.scifi->setLooping(true);
    sceneAudio.ufoSciFiInstance = sceneAudio.scifi->createInstance3d(origin, 0.0f, origin);

    dumpsterSoundPosition = restPositionOrOrigin(scene->objects, scene->animatedNodes, "Dumpster.Sound");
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
        frameInfo.blobSystem = blobSystem.get();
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
    if (pressed(keys[GLFW_KEY_P])) {
        pressShowKey(settings);
    }
    if (input->cursorDisabled) {
        if (pressed(keys[GLFW_KEY_ESCAPE]) || pressed(keys[GLFW_KEY_LEFT_ALT])) {
            input->enableCursor();
        }
    } else if (pressed(input->mouseButtons[GLFW_MOUSE_BUTTON_LEFT])) {
        input->disableCursor();
    }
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
