/*
 * Drives each frame of the Vulkan renderer: recreate builds the render targets, pipelines and
 * swapchain-sized objects, then every frame runs beginFrame, beginCommandBuffers, the uploads,
 * render and endFrame in that order. beginFrame waits for the frame slot's fence and acquires an
 * image; beginCommandBuffers resets the slot and opens the early graphics buffer, into which the
 * uploads record their staged copies. render records four command buffers (early graphics,
 * compute, independent graphics, main graphics) and submits the first three; endFrame submits the
 * main one, which signals the slot's fence, and presents. Two frame slots and two staging buffers
 * per ring rotate together, while render-finished semaphores and framebuffers exist once per
 * swapchain image.
 */
#include "renderer/RenderSystem.hpp"

#include "DebugMode.hpp"
#include "Settings.hpp"
#include "backend/DebugNames.hpp"
#include "backend/Logging.hpp"
#include "renderer/BlobSystem.hpp"
#include "renderer/ShadowCascades.hpp"
#include "scene/Camera.hpp"
#include "scene/GpuData.hpp"
#include "scene/Scene.hpp"

#include <fmt/format.h>

#include <chrono>
#include <cstring>

namespace {

// Monotonic nanoseconds, used only for differences between two calls within the process.
int64_t now() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Nanoseconds to milliseconds, e.g. a difference of 2'500'000 gives 2.5.
double millisecondsBetween(int64_t start, int64_t end) {
    return static_cast<double>(end - start) / 1'000'000.0;
}

// A timeout is not an error: the wait goes on until the fence is signalled.
void waitForFence(vk::Device device, vk::Fence fence) {
    // Any result other than a timeout ends the loop and is not examined further.
    vk::Result waited;
    do {
        waited = device.waitForFences(fence, VK_TRUE, UINT64_MAX);
    } while (waited == vk::Result::eTimeout);
}

vk::UniqueCommandPool createCommandPool(vk::Device device, uint32_t familyIndex) {
    // Reset-command-buffer lets each buffer from the pool be reset on its own, which
    // beginCommandBuffers does with cmd.reset.
    return device.createCommandPoolUnique({vk::CommandPoolCreateFlagBits::eResetCommandBuffer, familyIndex});
}

// Each map to the far plane, which shadows nothing.
void clearShadowMaps(vk::CommandBuffer cmd, const ShadowCascades& cascades) {
    // An empty dynamic rendering scope per cascade: the clear comes from the load op at
    // beginRendering and the store op keeps it, so no draw is recorded.
    RenderingParams params;
    params.enableDepthStencil = true;
    params.depthLoadOp = vk::AttachmentLoadOp::eClear;
    params.depthStoreOp = vk::AttachmentStoreOp::eStore;
    params.depthClearValue = 0.0f; // reverse Z: the far plane
    for (const CascadedShadowCaster& caster : cascades.cascades) {
        caster.framebuffer.depthAttachment.image().barrier(cmd, ImageResourceState::DepthAttachmentReadWrite,
                                                           ImageResourceState::DepthAttachmentWrite);
        // Each caster's own framebuffer, so every map in the list is cleared, whatever their
        // count.
        cmd.beginRendering(caster.framebuffer.renderingInfo(params));
        cmd.endRendering();
    }
}

// A staging buffer for per-frame copies: written by the host front to back, mapped for its whole
// life, never shrunk.
void ensureStagingBuffer(vma::Allocator allocator, Buffer& staging, vk::DeviceSize bytes) {
    // A buffer already large enough is reused, e.g. a 64 KiB buffer serves a 10 KiB copy; a 100
    // KiB copy makes a new one of exactly 100 KiB.
    if (staging.isValid() && staging.size >= bytes) {
        return;
    }
    BufferDesc desc;
    desc.size = bytes;
    // Only a copy source, in host-visible coherent memory, so the memcpy in recordStagedCopy needs
    // no explicit flush.
    desc.usage = vk::BufferUsageFlagBits::eTransferSrc;
    desc.allocationFlags =
        vma::AllocationCreateFlagBits::eHostAccessSequentialWrite | vma::AllocationCreateFlagBits::eMapped;
    desc.memoryUsage = vma::MemoryUsage::eAuto;
    desc.requiredFlags = vk::MemoryPropertyFlagBits::eHostVisible | vk::MemoryPropertyFlagBits::eHostCoherent;
    // The buffer is replaced, not grown: nothing of its old contents is carried over, which is
    // fine because each copy rewrites it from byte 0.
    staging = Buffer(allocator, desc);
}

// Copies the bytes through the staging buffer into the destination at the offset. The destination
// is left in the transfer-write state.
void recordStagedCopy(vk::CommandBuffer cmd, vma::Allocator allocator, Buffer& staging, BufferBase& destination,
                      std::span<const std::byte> bytes, vk::DeviceSize offset) {
    // Staging is read from offset 0 for exactly bytes.size() bytes, so only the front of a larger
    // buffer is used.
    ensureStagingBuffer(allocator, staging, bytes.size());
    std::memcpy(staging.mapped, bytes.data(), bytes.size()); // coherent: the submission makes it visible
    // This barrier orders the copy after earlier accesses to the destination; the caller adds the
    // barrier that makes the result visible to its readers.
    destination.barrier(cmd, BufferResourceState::TransferWrite);
    cmd.copyBuffer(staging.getBuffer(), destination.getBuffer(), vk::BufferCopy(0, offset, bytes.size()));
}

} // namespace

// Copies as many transforms as the instance buffer holds and returns that count, recorded into the
// given command buffer; it does nothing and returns 0 when none fit.
std::size_t recordInstanceTransformUpload(vk::CommandBuffer cmd, vma::Allocator allocator, Buffer& staging,
                                          BufferBase& instances, std::span<const glm::mat4> transforms) {
    // Whole mat4 rows the buffer can hold; a tail smaller than 64 bytes does not count.
    const std::size_t rows = static_cast<std::size_t>(instances.size / sizeof(glm::mat4));
    // The last transforms are kept, not the first, and are written against the end of the buffer:
    // with 1000 rows and 300 transforms the offset is 700 * 64 = 44'800, and with 1200 transforms
    // only the last 1000 go, at offset 0.
    const std::span<const glm::mat4> copied = transforms.last(std::min(rows, transforms.size()));
    // Empty when no transforms are given or the buffer cannot hold a single mat4.
    if (copied.empty()) {
        return 0;
    }
    CommandDebugLabel label(cmd, "Instance Transform Update");
    const std::span<const std::byte> bytes = std::as_bytes(copied);
    recordStagedCopy(cmd, allocator, staging, instances, bytes, instances.size - bytes.size());
    // The depth, shadow and scene passes read the transforms in their vertex shaders, culling in a
    // compute shader: none of them may start before the copy is done.
    instances.barrier(cmd, {vk::PipelineStageFlagBits2::eVertexShader | vk::PipelineStageFlagBits2::eComputeShader,
                            vk::AccessFlagBits2::eShaderStorageRead});
    return copied.size();
}

// Like the transform upload, but the records are taken from the front and written from offset 0:
// with room for 256 lights and 300 records, records 0 to 255 are copied and 256 is returned.
std::size_t recordLightUpload(vk::CommandBuffer cmd, vma::Allocator allocator, Buffer& staging, BufferBase& lights,
                              std::span<const scene::UberLight> records) {
    const std::size_t capacity = static_cast<std::size_t>(lights.size / sizeof(scene::UberLight));
    const std::span<const scene::UberLight> copied = records.first(std::min(capacity, records.size()));
    if (copied.empty()) {
        return 0;
    }
    CommandDebugLabel label(cmd, "Light Update");
    recordStagedCopy(cmd, allocator, staging, lights, std::as_bytes(copied), 0);
    // Read by the light passes in compute shaders and by the scene pass in fragment shaders.
    lights.barrier(cmd, {vk::PipelineStageFlagBits2::eFragmentShader | vk::PipelineStageFlagBits2::eComputeShader,
                         vk::AccessFlagBits2::eShaderRead});
    return copied.size();
}

// Every semaphore flag follows the setting alone; only the choice of queue also needs a compute
// queue. With the setting on and no compute queue, the compute buffer goes to the graphics queue
// and still waits for and signals its semaphores there.
SubmissionPlan planSubmissions(bool asyncComputeSetting, bool computeQueueExists) {
    SubmissionPlan plan;
    plan.async = asyncComputeSetting;
    plan.computeOnComputeQueue = asyncComputeSetting && computeQueueExists;
    plan.earlySignalsEarlyFinished = asyncComputeSetting;
    plan.computeWaitsEarlyFinished = asyncComputeSetting;
    plan.computeSignalsComputeFinished = asyncComputeSetting;
    plan.mainWaitsComputeFinished = asyncComputeSetting;
    return plan;
}

// Creates command pools, the GUI and every renderer, but no pipelines or render targets: recreate
// builds and installs those before the first frame.
RenderSystem::RenderSystem(VulkanContext& context) : context(context) {
    const vk::Device device = *context.device;
    // The GUI comes before guiRenderer, whose constructor takes gui->io().
    gui = std::make_unique<Gui>(*context.window);
    graphicsCommandPool = createCommandPool(device, context.graphicsQueue.familyIndex);
    // Without a compute queue its family index means nothing: the async work runs on graphics.
    const uint32_t computeFamily =
        context.computeQueue.queue ? context.computeQueue.familyIndex : context.graphicsQueue.familyIndex;
    computeCommandPool = createCommandPool(device, computeFamily);
    // The loader's options are set before any pipeline is built, since recreate compiles every
    // shader through this loader.
    shaderLoader = ShaderLoader();
    shaderLoader.optimize = true;
    shaderLoader.generateDebugInfo = debugMode;
    pbrSceneRenderer = std::make_unique<PbrSceneRenderer>(device);
    finalizeRenderer = std::make_unique<FinalizeRenderer>(device);
    blobRenderer = std::make_unique<BlobRenderer>(device);
    depthPrepassRenderer = std::make_unique<DepthPrepassRenderer>(context.physicalDevice);
    bloomRenderer = std::make_unique<BloomRenderer>(device);
    fogRenderer = std::make_unique<FogRenderer>(device);
    fogLightRenderer = std::make_unique<FogLightRenderer>(device);
    frustumCuller = std::make_unique<FrustumCuller>(device, context.physicalDevice);
    shadowRenderer = std::make_unique<ShadowRenderer>();
    skyboxRenderer = std::make_unique<SkyboxRenderer>(device);
    guiRenderer = std::make_unique<GuiRenderer>(device, *context.allocator, context.graphicsQueue, gui->io());
    ssaoRenderer = std::make_unique<SSAORenderer>(device, *context.allocator, context.graphicsQueue, ssaoNoisePath,
                                                  sharedFamilies());
    lightRenderer = std::make_unique<LightRenderer>(device);
}

static_vector<uint32_t, 4> RenderSystem::sharedFamilies() const {
    return graphicsComputeFamilies(context.graphicsQueue.familyIndex, bool(context.computeQueue.queue),
                                   context.computeQueue.familyIndex);
}

// The extent comes from the current swapchain, so targets built from this config match the chain
// that recreate was called for.
RenderTargetConfig RenderSystem::targetConfig(const Settings& settings) {
    RenderTargetConfig config;
    config.extent = context.swapchain->extent;

    const auto limits = context.physicalDevice.getProperties().limits;
    // The sample count the device allows is compared with the one the same request would give with
    // every count allowed; a difference means the device lowered it.
    config.samples = hdrSampleCount(settings.msaaSamples, supportedHdrSampleCounts(limits));
    const vk::SampleCountFlagBits requested =
        hdrSampleCount(settings.msaaSamples, vk::FlagTraits<vk::SampleCountFlagBits>::allFlags);
    // Each warning flag makes its message appear at most once per RenderSystem, however many times
    // recreate runs.
    if (config.samples != requested && !sampleCountClampLogged) {
        logging::warn(fmt::format("MSAA with {} samples is not supported, using {}", static_cast<uint32_t>(requested),
                                  static_cast<uint32_t>(config.samples)));
        sampleCountClampLogged = true;
    }

    const auto packedFloat = context.physicalDevice.getFormatProperties(vk::Format::eB10G11R11UfloatPack32);
    // The chosen format depends on the optimal-tiling features the device reports for the packed
    // float format.
    config.storedHdrColorFormat = storedHdrColorFormat(packedFloat.optimalTilingFeatures);
    if (config.storedHdrColorFormat != vk::Format::eB10G11R11UfloatPack32 && !storedColorFormatLogged) {
        logging::warn("B10G11R11_UFLOAT_PACK32 cannot be blitted into, the stored HDR colour uses "
                      "R16G16B16A16_SFLOAT");
        storedColorFormatLogged = true;
    }

    config.aoHalfResolution = settings.ssaoHalfResolution;
    config.aoBentNormals = settings.ssaoBentNormals;
    config.sharedFamilies = sharedFamilies();
    return config;
}

// Const: everything is built into the returned value, so an exception here leaves every renderer's
// installed pipelines and images as they were.
RenderSystem::RendererResources RenderSystem::buildRendererResources(const RenderTargets& newTargets,
                                                                    const Settings& settings) const {
    const vk::Device device = *context.device;
    const auto& hdr = newTargets.hdrColorAttachment.properties;
    RendererResources resources;
    resources.pbrScene = pbrSceneRenderer->buildPipeline(device, shaderLoader, newTargets.hdrFramebuffer);
    resources.finalize = finalizeRenderer->buildPipeline(device, shaderLoader);
    resources.depthPrepass = depthPrepassRenderer->buildPipeline(device, shaderLoader, newTargets.hdrFramebuffer);
    resources.bloom = bloomRenderer->buildPipelines(device, shaderLoader);
    // Bloom images and the fog result are sized from the new HDR attachment, so they follow the
    // swapchain extent at each recreate.
    resources.bloomImages = BloomRenderer::buildImages(device, *context.allocator, {hdr.width, hdr.height});
    resources.fog = fogRenderer->buildPipelines(device, shaderLoader);
    resources.fogResult =
        FogRenderer::buildResultImage(device, *context.allocator, fogResultExtent({hdr.width, hdr.height}));
    resources.fogLight = fogLightRenderer->buildPipeline(device, shaderLoader);
    resources.frustumCull = frustumCuller->buildPipeline(device, shaderLoader);
    resources.shadow = shadowRenderer->buildPipeline(device, shaderLoader);
    resources.skybox = skyboxRenderer->buildPipeline(device, shaderLoader, newTargets.hdrFramebuffer);
    resources.gui = guiRenderer->buildPipeline(device, shaderLoader, context.swapchain->format,
                                               context.swapchain->depthFormat);
    // The SSAO slice and sample counts and the bent-normal switch are baked into these pipelines,
    // so changes to them take effect only at the next recreate.
    resources.ssao = ssaoRenderer->buildPipelines(device, shaderLoader, settings.ssaoSlices, settings.ssaoSamples,
                                                  settings.ssaoBentNormals);
    resources.lightTiles = lightRenderer->buildPipeline(device, shaderLoader);
    resources.blob = blobRenderer->buildPipelines(device, shaderLoader, newTargets.hdrFramebuffer);
    return resources;
}

// Moves each built piece into its renderer; after this the RendererResources value holds only
// moved-from members.
void RenderSystem::installRendererResources(RendererResources&& resources) {
    pbrSceneRenderer->pipeline = std::move(resources.pbrScene);
    finalizeRenderer->pipeline = std::move(resources.finalize);
    depthPrepassRenderer->pipeline = std::move(resources.depthPrepass);
    bloomRenderer->installPipelines(std::move(resources.bloom));
    bloomRenderer->installImages(std::move(resources.bloomImages));
    fogRenderer->installPipelines(std::move(resources.fog));
    fogRenderer->resultImage = std::move(resources.fogResult);
    fogLightRenderer->pipeline = std::move(resources.fogLight);
    frustumCuller->pipeline = std::move(resources.frustumCull);
    shadowRenderer->pipeline = std::move(resources.shadow);
    skyboxRenderer->pipeline = std::move(resources.skybox);
    guiRenderer->pipeline = std::move(resources.gui);
    ssaoRenderer->installPipelines(std::move(resources.ssao));
    lightRenderer->pipeline = std::move(resources.lightTiles);
    blobRenderer->installPipelines(std::move(resources.blob));
}

// Records with the callback into a one-shot buffer from the graphics pool, submits it and blocks
// until it finishes; the wait has to come before return, since the buffer and fence are destroyed
// when this scope ends.
void RenderSystem::runOnce(const std::function<void(vk::CommandBuffer)>& record) {
    const vk::Device device = *context.device;
    auto buffers = device.allocateCommandBuffersUnique({*graphicsCommandPool, vk::CommandBufferLevel::ePrimary, 1});
    const vk::CommandBuffer cmd = *buffers.front();
    cmd.begin(vk::CommandBufferBeginInfo(vk::CommandBufferUsageFlagBits::eOneTimeSubmit));
    record(cmd);
    cmd.end();
    const vk::UniqueFence done = device.createFenceUnique({});
    context.graphicsQueue.queue.submit(vk::SubmitInfo({}, {}, cmd), *done);
    waitForFence(device, *done);
}

void RenderSystem::initializeTargets(RenderTargets& newTargets) {
    runOnce([&newTargets](vk::CommandBuffer cmd) {
        CommandDebugLabel label(cmd, "Initialize Render Targets");
        // Every tile starts with no lights, and the ambient occlusion with none: a pass that reads
        // them before their writer has run sees a plain, lit scene.
        newTargets.hdrColorAttachment.barrier(cmd, ImageResourceState::TransferDst);
        // The HDR colour starts black with alpha 1.
        cmd.clearColorImage(newTargets.hdrColorAttachment.getImage(), vk::ImageLayout::eTransferDstOptimal,
                            vk::ClearColorValue(std::array<float, 4>{0.0f, 0.0f, 0.0f, 1.0f}),
                            newTargets.hdrColorAttachment.properties.fullRange());
        newTargets.lightTileIndices.barrier(cmd, BufferResourceState::TransferWrite);
        cmd.fillBuffer(newTargets.lightTileIndices.getBuffer(), 0, VK_WHOLE_SIZE, 0);
        // Full visibility with the bent normal towards the viewer, in either format.
        for (ImageWithView* occlusion : {&newTargets.aoResult, &newTargets.aoIntermediary}) {
            occlusion->barrier(cmd, ImageResourceState::TransferDst);
            cmd.clearColorImage(occlusion->getImage(), vk::ImageLayout::eTransferDstOptimal,
                                vk::ClearColorValue(std::array<float, 4>{1.0f, 0.5f, 0.5f, 1.0f}),
                                occlusion->properties.fullRange());
        }
    });
}

// Kept apart from recreate, since the cascades are passed in by the caller rather than owned here.
void RenderSystem::initializeShadowMaps(const ShadowCascades& cascades) {
    runOnce([&cascades](vk::CommandBuffer cmd) {
        CommandDebugLabel label(cmd, "Initialize Shadow Maps");
        clearShadowMaps(cmd, cascades);
    });
}

void RenderSystem::recreate(const Settings& settings) {
    const vk::Device device = *context.device;
    // Everything new is built first; nothing in use is touched until all of it exists.
    RenderTargets newTargets(device, *context.allocator, targetConfig(settings));
    RendererResources resources = buildRendererResources(newTargets, settings);
    // Runs and waits on the GPU, so the new targets hold their initial values before they replace
    // the old ones.
    initializeTargets(newTargets);

    targets = std::move(newTargets);
    installRendererResources(std::move(resources));

    // Frame slots are made once and survive later rebuilds; only swapchain-sized objects are
    // remade.
    if (!frames.isCreated()) {
        createFrames();
    }
    // The driver may make more images than were asked for, and a rebuilt chain may hold a different
    // number: each acquired index needs its own semaphore.
    if (renderFinishedSemaphores.items.size() != context.swapchain->images.size()) {
        createRenderFinishedSemaphores();
    }
    // Rebuilt on every recreate because each framebuffer wraps one image of the current chain.
    createSwapchainFramebuffers();
    // Both staging rings start over with two invalid buffers, so the first upload into each slot
    // allocates it through ensureStagingBuffer.
    for (auto* ring : {&instanceStagingBuffers, &lightStagingBuffers}) {
        ring->create(2, [](uint64_t) { return Buffer(); });
    }
}

void RenderSystem::createFrames() {
    frames.create(2, [this](uint64_t i) {
        return FrameData::create(*context.device, *context.allocator, *graphicsCommandPool, *computeCommandPool,
                                 static_cast<uint32_t>(i));
    });
}

void RenderSystem::createRenderFinishedSemaphores() {
    const vk::Device device = *context.device;
    // One semaphore per swapchain image, named with the image index in debug builds.
    renderFinishedSemaphores.create(context.swapchain->images.size(), [device](uint64_t i) {
        auto semaphore = device.createSemaphoreUnique({});
        if (debugMode) {
            setDebugName(device, *semaphore, fmt::format("render_finished_semaphore_{}", i));
        }
        return semaphore;
    });
}

void RenderSystem::createSwapchainFramebuffers() {
    swapchainFramebuffers.create(context.swapchain->images.size(),
                                 [this](uint64_t i) { return createSwapchainFramebuffer(static_cast<uint32_t>(i)); });
}

Framebuffer RenderSystem::createSwapchainFramebuffer(uint32_t index) {
    Swapchain& swapchain = *context.swapchain;
    Framebuffer framebuffer(swapchain.extent);
    // at throws for an index beyond the chain's images.
    auto& image = swapchain.images.at(index);
    framebuffer.colorAttachments.push_back(ImageViewPair(image, swapchain.imageViews.at(index)));
    // The first barrier on the image starts where the submission waits for its acquisition and
    // discards what it held.
    image.state = {vk::PipelineStageFlagBits2::eColorAttachmentOutput, vk::AccessFlagBits2::eMemoryRead,
                   vk::ImageLayout::eUndefined};
    // Every swapchain framebuffer shares the swapchain's single depth image.
    framebuffer.depthAttachment = ImageViewPair(swapchain.depthImage, swapchain.depthImageView);
    return framebuffer;
}

// Starts a frame: picks the next slot, waits for that slot's previous submission, then acquires an
// image, recording how long the wait and the acquisition took.
void RenderSystem::beginFrame(const Settings& settings) {
    frames.advance();
    const FrameData& frame = frames.current();
    frameStart = now();

    // After this wait the slot's command buffers, semaphores and per-frame allocators are no
    // longer in use by the GPU and may be reset.
    waitForFence(*context.device, *frame.inFlight);
    const int64_t fenceEnd = now();
    fenceMs = millisecondsBetween(frameStart, fenceEnd);

    // The frame's submission waits on imageAvailable, so it starts only with an acquired image.
    // Only a rebuilt chain makes the render system's swapchain-sized resources stale.
    context.swapchain->acquireImage(*frame.imageAvailable, [&] { recreate(settings); });
    advanceMs = millisecondsBetween(fenceEnd, now());

    // The staging rings advance with the frame slots, one buffer per slot.
    instanceStagingBuffers.advance();
    lightStagingBuffers.advance();
    // Fails here, not in the middle of recording, when recreate() has not run.
    instanceStagingBuffers.current();
    lightStagingBuffers.current();
}

// Prepares the slot for recording; it must follow beginFrame and precede the uploads and render,
// which record into earlyGraphics.
void RenderSystem::beginCommandBuffers() {
    FrameData& frame = frames.current();
    const vk::Device device = *context.device;
    // Reset only now, after acquisition: a fence reset without a submission after it would leave
    // the next wait on it hanging.
    device.resetFences(*frame.inFlight);
    for (const vk::CommandBuffer cmd :
         {frame.earlyGraphics, frame.mainGraphics, frame.independentGraphics, frame.asyncCompute, frame.nonAsyncCompute}) {
        cmd.reset({});
    }
    // Descriptor sets and transient buffers from this slot's last use are dropped here, which the
    // fence wait allows.
    frame.descriptorAllocator.reset();
    frame.transientBufferAllocator.reset();
    // Only the early buffer is begun here; the compute, independent and main buffers are begun
    // when render records them.
    frame.earlyGraphics.begin(vk::CommandBufferBeginInfo());
}

// Records the transform upload into the early buffer, so it runs before the depth pre-pass
// recorded later in the same buffer.
void RenderSystem::uploadInstanceTransforms(scene::GpuData& gpu, std::span<const glm::mat4> transforms) {
    if (transforms.empty()) {
        return;
    }
    const FrameData& frame = frames.current();
    const std::size_t copied = recordInstanceTransformUpload(frame.earlyGraphics, *context.allocator,
                                                             instanceStagingBuffers.current(), gpu.instanceBuffer,
                                                             transforms);
    // The logged counts describe the first frame that overflowed; later ones are not reported.
    if (copied < transforms.size() && !transformUploadClampLogged) {
        logging::warn(fmt::format("The instance buffer holds {} transforms, not {}: only the last {} are uploaded",
                                  copied, transforms.size(), copied));
        transformUploadClampLogged = true;
    }
}

void RenderSystem::uploadLights(scene::GpuData& gpu, std::span<const scene::UberLight> lights) {
    if (lights.empty()) {
        return;
    }
    const FrameData& frame = frames.current();
    // Same order as the transforms: the copy is recorded ahead of every pass that reads the light
    // buffer.
    const std::size_t copied =
        recordLightUpload(frame.earlyGraphics, *context.allocator, lightStagingBuffers.current(), gpu.lightBuffer, lights);
    if (copied < lights.size() && !lightUploadClampLogged) {
        logging::warn(fmt::format("The light buffer holds {} records, not {}: only the first {} are uploaded", copied,
                                  lights.size(), copied));
        lightUploadClampLogged = true;
    }
}

// Records all four command buffers for the acquired image and submits all but the main one, timing
// recording and submission separately.
void RenderSystem::render(const FrameInfo& info) {
    FrameData& frame = frames.current();
    const Framebuffer& target = swapchainFramebuffers.at(context.swapchain->imageIndex);
    const SubmissionPlan plan = planSubmissions(info.settings->asyncCompute, bool(context.computeQueue.queue));
    // endFrame reads it back: the main submission waits for the compute signal only if it comes.
    frame.asyncComputeEnabled = plan.async;
    // The async flag picks between the slot's two compute buffers; whichever is chosen is begun,
    // recorded and submitted below.
    const vk::CommandBuffer compute = plan.async ? frame.asyncCompute : frame.nonAsyncCompute;
    const auto passInto = [&](vk::CommandBuffer cmd) {
        return PassContext{*context.device, frame.descriptorAllocator, frame.transientBufferAllocator, cmd};
    };

    const int64_t start = now();
    // The early buffer is recorded first because recordCompute appends barriers to its end before
    // it is submitted.
    recordEarlyGraphics(info, passInto(frame.earlyGraphics));
    recordCompute(info, passInto(compute), frame.earlyGraphics, plan.async);
    recordIndependentGraphics(info, passInto(frame.independentGraphics));
    recordMainGraphics(info, passInto(frame.mainGraphics), target);
    const int64_t recorded = now();
    recordMs = millisecondsBetween(start, recorded);

    // The main buffer stays open: endFrame ends and submits it.
    submit(frame, compute, plan);
    submitMs = millisecondsBetween(recorded, now());
}

// Fills the HDR depth and the compute depth copy that the SSAO and light passes read, then updates
// the blob system when one is given.
void RenderSystem::recordEarlyGraphics(const FrameInfo& info, const PassContext& pass) {
    CommandDebugLabel label(pass.cmd, "Early Graphics");
    label.next("Depth PrePass");
    depthPrepassRenderer->applySettings(*info.settings);
    depthPrepassRenderer->execute(pass, targets.hdrFramebuffer, targets.computeDepthCopy.transientPair(),
                                  *info.camera, *info.scene, *frustumCuller);
    if (info.blobSystem != nullptr) {
        label.next("Blob System Update");
        info.blobSystem->update(*context.allocator, *context.device, pass.cmd);
    }
}

void RenderSystem::recordCompute(const FrameInfo& info, const PassContext& pass, vk::CommandBuffer early,
                                 bool async) {
    pass.cmd.begin(vk::CommandBufferBeginInfo());
    const Settings& settings = *info.settings;
    const Camera& camera = *info.camera;
    CommandDebugLabel label(pass.cmd, "Async Compute");
    // The compute submission waits for the early one at the compute stage; these barriers, at the end
    // of the early buffer, start the compute passes' barriers from that stage. The depth copy, which
    // the light pass reads too, changes its layout here, behind the write that made it: a layout
    // change on the compute side would be a second write that nothing orders after the copy.
    if (async) {
        targets.computeDepthCopy.barrier(early, ImageResourceState::ComputeSampledRead);
    }
    // Skipped SSAO leaves aoResult holding its last result, or the initial clear after a recreate.
    if (settings.ssaoUpdate) {
        label.next("SSAO Pass");
        if (async) {
            targets.aoResult.barrier(early, ImageResourceState::ComputeExecution);
        }
        ssaoRenderer->applySettings(settings);
        ssaoRenderer->execute(pass, camera.projection, camera.near, targets.computeDepthCopy.transientPair(),
                              targets.aoIntermediary.transientPair(), targets.aoResult.transientPair());
    }
    // The light pass runs every frame, unlike SSAO.
    label.next("Light Pass");
    if (async) {
        targets.lightTileIndices.barrier(early, BufferResourceState::ComputeExecution);
    }
    lightRenderer->applySettings(settings);
    lightRenderer->execute(pass, *info.scene, camera.projection, camera.view, camera.near,
                           targets.computeDepthCopy.transientPair(), targets.lightTileIndices);
}

// Holds graphics work the compute results are not needed for: the shadow maps and the blob compute
// step.
void RenderSystem::recordIndependentGraphics(const FrameInfo& info, const PassContext& pass) {
    pass.cmd.begin(vk::CommandBufferBeginInfo());
    // Without updateShadows the maps keep their contents from the last frame that drew them.
    if (info.settings->updateShadows) {
        CommandDebugLabel label(pass.cmd, "Shadow Pass");
        const auto& casters = info.shadowCascades->cascades;
        for (std::size_t i = 0; i < casters.size(); ++i) {
            // Each caster after the first also gets the one before it; the first gets null.
            shadowRenderer->execute(pass, *info.scene, *frustumCuller, casters[i], i > 0 ? &casters[i - 1] : nullptr);
        }
    }
    if (info.blobSystem != nullptr) {
        CommandDebugLabel label(pass.cmd, "Blob Pass");
        blobRenderer->executeCompute(pass, *info.blobSystem, info.time);
    }
}

// Shades the scene into the HDR targets, post-processes into the swapchain image, draws the GUI
// and leaves the image ready to present.
void RenderSystem::recordMainGraphics(const FrameInfo& info, const PassContext& pass, const Framebuffer& target) {
    const Settings& settings = *info.settings;
    const vk::CommandBuffer cmd = pass.cmd;
    cmd.begin(vk::CommandBufferBeginInfo());
    CommandDebugLabel label(cmd, "Main Graphics");
    label.next("PBR Scene Pass");
    pbrSceneRenderer->applySettings(settings);
    pbrSceneRenderer->execute(pass, targets.hdrFramebuffer, *info.camera, *info.scene, *frustumCuller, *info.sun,
                              info.shadowCascades->cascades, targets.aoResult.transientPair(),
                              targets.lightTileIndices, settings);
    label.next("Skybox Pass");
    skyboxRenderer->execute(pass, targets.hdrFramebuffer, *info.camera, *info.daySky, *info.nightSky, settings.skyEv,
                            settings.dayNight, settings.skyTint, settings.skyRotation);
    if (settings.renderBlob && info.blobSystem != nullptr) {
        label.next("Blob Pass");
        // Copies the colour drawn so far into storedHdrColor, which the blob draw receives as an
        // input while it draws into the HDR framebuffer.
        blitHdrColorImage(cmd);
        blobRenderer->executeDraw(pass, targets.hdrFramebuffer, targets.storedHdrColor.transientPair(), *info.camera,
                                  *info.sun, settings.ambientColor, *info.blobSystem);
    }
    ImageWithView* hdrColor = &targets.hdrColorAttachment;
    // With multisampling the later passes read the single-sample resolve; when the blob pass ran,
    // this second resolve is the one that includes the blob.
    if (hdrColor->properties.samples != vk::SampleCountFlagBits::e1) {
        resolveHdrColorImage(cmd);
        hdrColor = &targets.hdrColorResolve;
    }
    const TransientImageViewPair hdr = hdrColor->transientPair();

    const Camera& camera = *info.camera;
    const vk::Buffer lights = info.scene->lightBuffer.getBuffer();
    label.next("Fog Light Pass");
    // Fills the froxel light lists that the fog pass reads next.
    fogLightRenderer->execute(pass, lights, camera.projection, camera.view, camera.near, targets.lightFroxelIndices);

    label.next("Fog Pass");
    fogRenderer->applySettings(settings);
    // frameCount is truncated to 32 bits for the fog pass.
    fogRenderer->execute(pass, targets.hdrDepthAttachment.transientPair(), hdr, *info.sun, settings.ambientColor,
                         settings.fogColor, info.shadowCascades->cascades, camera.view, camera.projection, camera.near,
                         static_cast<uint32_t>(frameCount), lights, targets.lightFroxelIndices,
                         ssaoRenderer->noise.getView());

    label.next("Bloom Pass");
    bloomRenderer->applySettings(settings);
    bloomRenderer->execute(pass, hdr);

    label.next("Post-Process Pass");
    // The only pass here that writes the swapchain image, before the GUI drawn over it.
    finalizeRenderer->execute(pass, hdr, target, bloomRenderer->resultView(), settings.tonemap);

    label.next("ImGUI Pass");
    // The GUI frame is closed every frame; it is drawn only while shown.
    const ImDrawData* guiDrawData = gui->render();
    if (settings.showGui && guiDrawData != nullptr) {
        guiRenderer->execute(pass, *guiDrawData, target);
    }

    target.colorAttachments[0].image().barrier(cmd, ImageResourceState::Present);
}

// Submits the early, compute and independent buffers, in that order and without a fence; the frame
// fence comes with the main submission in endFrame.
void RenderSystem::submit(const FrameData& frame, vk::CommandBuffer compute, const SubmissionPlan& plan) {
    const vk::Semaphore earlyFinished = *frame.earlyGraphicsFinished;
    const vk::Semaphore computeFinished = *frame.asyncComputeFinished;
    const vk::PipelineStageFlags computeStage = vk::PipelineStageFlagBits::eComputeShader;
    const vk::Queue graphicsQueue = context.graphicsQueue.queue;

    frame.earlyGraphics.end();
    vk::SubmitInfo earlySubmit({}, {}, frame.earlyGraphics);
    if (plan.earlySignalsEarlyFinished) {
        earlySubmit.setSignalSemaphores(earlyFinished);
    }
    // Submitted before the compute buffer, so the semaphore it may signal is already pending when
    // the compute submission waits on it.
    graphicsQueue.submit(earlySubmit);

    compute.end();
    vk::SubmitInfo computeSubmit({}, {}, compute);
    if (plan.computeWaitsEarlyFinished) {
        computeSubmit.setWaitSemaphores(earlyFinished).setWaitDstStageMask(computeStage);
    }
    if (plan.computeSignalsComputeFinished) {
        computeSubmit.setSignalSemaphores(computeFinished);
    }
    (plan.computeOnComputeQueue ? context.computeQueue.queue : graphicsQueue).submit(computeSubmit);

    frame.independentGraphics.end();
    // No semaphores: the main submission follows it on the same queue.
    graphicsQueue.submit(vk::SubmitInfo({}, {}, frame.independentGraphics));
}

// Resolves mip 0, layer 0 of the multisampled HDR colour over its full extent into the resolve
// image.
void RenderSystem::resolveHdrColorImage(vk::CommandBuffer cmd) {
    CommandDebugLabel label(cmd, "Resolve HDR Color Image");
    targets.hdrColorAttachment.barrier(cmd, ImageResourceState::TransferSrc);
    targets.hdrColorResolve.barrier(cmd, ImageResourceState::TransferDst);
    const auto& source = targets.hdrColorAttachment.properties;
    const vk::ImageSubresourceLayers layers(vk::ImageAspectFlagBits::eColor, 0, 0, 1);
    const vk::ImageResolve2 region(layers, {0, 0, 0}, layers, {0, 0, 0}, {source.width, source.height, source.depth});
    cmd.resolveImage2(vk::ResolveImageInfo2(targets.hdrColorAttachment.getImage(), vk::ImageLayout::eTransferSrcOptimal,
                                            targets.hdrColorResolve.getImage(), vk::ImageLayout::eTransferDstOptimal, region));
}

// With multisampling the resolve runs first and its result is the blit source.
void RenderSystem::blitHdrColorImage(vk::CommandBuffer cmd) {
    ImageWithView* source = &targets.hdrColorAttachment;
    if (targets.hdrColorAttachment.properties.samples != vk::SampleCountFlagBits::e1) {
        resolveHdrColorImage(cmd);
        source = &targets.hdrColorResolve;
    }
    CommandDebugLabel label(cmd, "Blit HDR Color Image");
    source->barrier(cmd, ImageResourceState::TransferSrc);
    targets.storedHdrColor.barrier(cmd, ImageResourceState::TransferDst);
    const auto& from = source->properties;
    const auto& to = targets.storedHdrColor.properties;
    const vk::ImageSubresourceLayers layers(vk::ImageAspectFlagBits::eColor, 0, 0, 1);
    const auto corners = [](const ImageProperties& image) {
        return std::array{vk::Offset3D(0, 0, 0), vk::Offset3D(int32_t(image.width), int32_t(image.height), 1)};
    };
    // Source and destination corners come from each image's own size, so the blit scales when the
    // two differ, with linear filtering.
    const vk::ImageBlit2 region(layers, corners(from), layers, corners(to));
    cmd.blitImage2(vk::BlitImageInfo2(source->getImage(), vk::ImageLayout::eTransferSrcOptimal,
                                      targets.storedHdrColor.getImage(), vk::ImageLayout::eTransferDstOptimal, region,
                                      vk::Filter::eLinear));
}

// Ends and submits the main buffer, presents the acquired image and returns the milliseconds since
// beginFrame started.
double RenderSystem::endFrame(const Settings& settings) {
    const FrameData& frame = frames.current();
    Swapchain& swapchain = *context.swapchain;
    const vk::Semaphore renderFinished = *renderFinishedSemaphores.at(swapchain.imageIndex);

    const int64_t t0 = now();
    frame.mainGraphics.end();
    // The array always holds both semaphores; waitCount decides whether the second one is waited
    // on.
    std::array<vk::Semaphore, 2> waitSemaphores{*frame.imageAvailable, *frame.asyncComputeFinished};
    const std::array<vk::PipelineStageFlags, 2> waitStages{vk::PipelineStageFlagBits::eColorAttachmentOutput,
                                                           vk::PipelineStageFlagBits::eComputeShader};
    // Only a frame whose compute work went through the async path has that semaphore signalled.
    const uint32_t waitCount = frame.asyncComputeEnabled ? 2 : 1;
    // Signals the image's own render-finished semaphore and the slot's fence, which beginFrame
    // waits on when this slot comes round again.
    const vk::SubmitInfo submit(waitCount, waitSemaphores.data(), waitStages.data(), 1, &frame.mainGraphics, 1,
                                &renderFinished);
    context.graphicsQueue.queue.submit(submit, *frame.inFlight);
    const int64_t t1 = now();
    // Added to the time render measured for the first three submissions.
    submitMs += millisecondsBetween(t0, t1);

    vk::PresentInfoKHR presentInfo(renderFinished);
    // A false result from present leads to a rebuild right away, before the next frame acquires.
    if (!swapchain.present(context.presentQueue.queue, presentInfo)) {
        recreate(settings);
    }
    const int64_t t2 = now();
    frameCount += 1;
    presentMs = millisecondsBetween(t1, t2);
    totalMs = millisecondsBetween(frameStart, t2);
    return totalMs;
}
