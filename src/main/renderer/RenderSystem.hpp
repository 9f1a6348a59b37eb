#pragma once

#include "backend/Buffer.hpp"
#include "backend/Framebuffer.hpp"
#include "backend/Gui.hpp"
#include "backend/ShaderLoader.hpp"
#include "backend/VulkanContext.hpp"
#include "renderer/BloomRenderer.hpp"
#include "renderer/BlobRenderer.hpp"
#include "renderer/DepthPrepassRenderer.hpp"
#include "renderer/FinalizeRenderer.hpp"
#include "renderer/FogLightRenderer.hpp"
#include "renderer/FogRenderer.hpp"
#include "renderer/FrameData.hpp"
#include "renderer/FrameInfo.hpp"
#include "renderer/FrustumCuller.hpp"
#include "renderer/GuiRenderer.hpp"
#include "renderer/LightRenderer.hpp"
#include "renderer/PassContext.hpp"
#include "renderer/PbrSceneRenderer.hpp"
#include "renderer/RenderTargets.hpp"
#include "renderer/RingBuffer.hpp"
#include "renderer/SSAORenderer.hpp"
#include "renderer/ShadowRenderer.hpp"
#include "renderer/SkyboxRenderer.hpp"

#include <glm/mat4x4.hpp>
#include <vulkan/vulkan.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>

class ShadowCascades;
struct Settings;

namespace scene {
struct GpuData;
struct UberLight;
} // namespace scene

// Which queue gets which of a frame's four submissions and which semaphores join them. Async
// compute follows the setting; without a compute queue its work still goes through the same
// semaphores, on the graphics queue.
struct SubmissionPlan {
    bool async = false;
    bool computeOnComputeQueue = false;      // else the graphics queue
    bool earlySignalsEarlyFinished = false;  // submission 1
    bool computeWaitsEarlyFinished = false;  // submission 2, at COMPUTE_SHADER
    bool computeSignalsComputeFinished = false;
    bool mainWaitsComputeFinished = false;   // submission 4, after imageAvailable
};
SubmissionPlan planSubmissions(bool asyncComputeSetting, bool computeQueueExists);

// The per-frame uploads as the render system records them, on any command buffer and through any
// staging buffer, which is replaced when it is missing or too small and must stay untouched by the
// GPU until this recording has run. Each returns how many records it copied: never more than the
// destination holds. Nothing at all is recorded for an empty span.
//
// Transforms go to the last rows of the instance buffer (the animated objects' rows); when there
// are more than rows, the last of them fill the buffer. Afterwards the vertex and compute shaders
// that read them wait for the copy.
std::size_t recordInstanceTransformUpload(vk::CommandBuffer cmd, vma::Allocator allocator, Buffer& staging,
                                          BufferBase& instances, std::span<const glm::mat4> transforms);
// Light records go to the start of the light buffer, the first of them when there are more than it
// holds. Afterwards the fragment and compute shaders that read them wait for the copy.
std::size_t recordLightUpload(vk::CommandBuffer cmd, vma::Allocator allocator, Buffer& staging, BufferBase& lights,
                              std::span<const scene::UberLight> records);

// Runs the frames: two in flight, each waiting for the slot's previous use, acquiring a swapchain
// image, recording every pass into four command buffers, submitting and presenting. Main thread
// only. The caller waits for the device to be idle before recreating or destroying it.
//
// Every buffer and image remembers its last use, and each pass's barriers start from there. Those
// states are computed while recording, so they hold only because the GPU runs the work in the order
// it is recorded: the frame's command buffers are recorded in the order they are submitted (early
// graphics, compute, independent graphics, main graphics), and whatever a pass needs from another
// buffer is recorded into the buffer that runs first.
class RenderSystem {
public:
    // Command pools, the shader loader and the renderers; everything that depends on the swapchain
    // comes from the first recreate().
    explicit RenderSystem(VulkanContext& context);
    ~RenderSystem() = default;

    RenderSystem(const RenderSystem&) = delete;
    RenderSystem& operator=(const RenderSystem&) = delete;

    // Moves to the next frame slot, waits until the GPU is done with it and acquires the next image,
    // recreating after a swapchain rebuild until an image is acquired.
    void beginFrame(const Settings& settings);
    // Resets the slot's fence, command buffers and allocators; begins earlyGraphics.
    void beginCommandBuffers();
    // Between beginCommandBuffers and render: the copies of the animated objects' world matrices
    // and of every light record, at the start of the frame's early graphics buffer, through the
    // slot's staging buffers. A list larger than its buffer is cut to fit, with a warning once.
    void uploadInstanceTransforms(scene::GpuData& gpu, std::span<const glm::mat4> transforms);
    void uploadLights(scene::GpuData& gpu, std::span<const scene::UberLight> lights);
    // Records the frame and submits all of it but mainGraphics, which endFrame submits.
    void render(const FrameInfo& info);
    // Submits mainGraphics and presents; recreates when presentation rebuilt the swapchain.
    // Returns totalMs.
    double endFrame(const Settings& settings);

    // Rebuilds the targets, every pipeline (compiling the shaders again) and the per-image objects.
    // Everything new is built before anything is replaced: when a step fails, the error propagates
    // and the set in use stays whole. The device is idle.
    void recreate(const Settings& settings);

    // Clears new shadow maps to the far plane, so that they hold nothing but are defined before any
    // shadow pass has drawn them (the shadows may start switched off). Waits until it is done.
    void initializeShadowMaps(const ShadowCascades& cascades);

    void resolveHdrColorImage(vk::CommandBuffer cmd);
    void blitHdrColorImage(vk::CommandBuffer cmd);

    VulkanContext& context;
    // The size-dependent images and light buffers, rebuilt as one set.
    RenderTargets targets;
    vk::UniqueCommandPool graphicsCommandPool;
    vk::UniqueCommandPool computeCommandPool;
    RingBuffer<FrameData> frames;
    RingBuffer<vk::UniqueSemaphore> renderFinishedSemaphores; // one per swapchain image
    RingBuffer<Framebuffer> swapchainFramebuffers;            // one per swapchain image
    RingBuffer<Buffer> instanceStagingBuffers;
    RingBuffer<Buffer> lightStagingBuffers;
    ShaderLoader shaderLoader;
    // The GUI frames; the application builds its windows between newFrame and the GUI pass.
    std::unique_ptr<Gui> gui;

    std::unique_ptr<PbrSceneRenderer> pbrSceneRenderer;
    std::unique_ptr<FinalizeRenderer> finalizeRenderer;
    std::unique_ptr<BlobRenderer> blobRenderer;
    std::unique_ptr<DepthPrepassRenderer> depthPrepassRenderer;
    std::unique_ptr<BloomRenderer> bloomRenderer;
    std::unique_ptr<FogRenderer> fogRenderer;
    std::unique_ptr<FogLightRenderer> fogLightRenderer;
    std::unique_ptr<FrustumCuller> frustumCuller;
    std::unique_ptr<ShadowRenderer> shadowRenderer;
    std::unique_ptr<SkyboxRenderer> skyboxRenderer;
    std::unique_ptr<GuiRenderer> guiRenderer;
    std::unique_ptr<SSAORenderer> ssaoRenderer;
    std::unique_ptr<LightRenderer> lightRenderer;

    int64_t frameStart = 0; // steady clock, nanoseconds
    double totalMs = 0.0;
    double recordMs = 0.0;
    double submitMs = 0.0;
    double presentMs = 0.0;
    double fenceMs = 0.0;
    double advanceMs = 0.0;
    uint64_t frameCount = 0; // completed endFrame calls

private:
    // Every renderer's new pipelines and size-dependent images, built before any is installed.
    struct RendererResources {
        GraphicsPipeline pbrScene;
        ComputePipeline finalize;
        GraphicsPipeline depthPrepass;
        BloomRenderer::Pipelines bloom;
        BloomRenderer::Chains bloomImages;
        FogRenderer::Pipelines fog;
        std::unique_ptr<ImageWithView> fogResult;
        ComputePipeline fogLight;
        ComputePipeline frustumCull;
        GraphicsPipeline shadow;
        GraphicsPipeline skybox;
        GraphicsPipeline gui;
        SSAORenderer::Pipelines ssao;
        ComputePipeline lightTiles;
        BlobRenderer::Pipelines blob;
    };

    RenderTargetConfig targetConfig(const Settings& settings);
    // The families that share what the graphics and the compute queue both use.
    static_vector<uint32_t, 4> sharedFamilies() const;
    RendererResources buildRendererResources(const RenderTargets& newTargets, const Settings& settings) const;
    void installRendererResources(RendererResources&& resources);
    // Gives the new targets that no pass writes yet defined contents, on the graphics queue.
    void initializeTargets(RenderTargets& newTargets);
    // Records into a one-time command buffer, submits it to the graphics queue and waits for it.
    void runOnce(const std::function<void(vk::CommandBuffer)>& record);

    // One function per command buffer, called in submission order.
    void recordEarlyGraphics(const FrameInfo& info, const PassContext& pass);
    void recordCompute(const FrameInfo& info, const PassContext& pass, vk::CommandBuffer early, bool async);
    void recordIndependentGraphics(const FrameInfo& info, const PassContext& pass);
    void recordMainGraphics(const FrameInfo& info, const PassContext& pass, const Framebuffer& target);
    // Ends and submits all but the main graphics buffer.
    void submit(const FrameData& frame, vk::CommandBuffer compute, const SubmissionPlan& plan);

    void createFrames();
    void createRenderFinishedSemaphores();
    void createSwapchainFramebuffers();
    Framebuffer createSwapchainFramebuffer(uint32_t index);

    bool sampleCountClampLogged = false;
    bool storedColorFormatLogged = false;
    bool transformUploadClampLogged = false;
    bool lightUploadClampLogged = false;
};
