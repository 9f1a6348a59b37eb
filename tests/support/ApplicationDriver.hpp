#pragma once

#include "Application.hpp"
#include "backend/Image.hpp"
#include "backend/VulkanContext.hpp"
#include "renderer/RenderTargets.hpp"

#include <glm/glm.hpp>

#include <cstddef>
#include <cstdint>
#include <vector>

struct GLFWwindow;

namespace test {

// The test process's own settings of the libraries, before an application exists: its sounds go to no
// device, time passes only when a frame asks for it, and the resources are the built ones in the
// source tree. For child processes: it changes the working directory.
void prepareApplicationProcess();

// The application in a small window, centred on the screen, driven frame by frame on a clock of the
// test's own: each frame's time step is exactly the one given (the input finds GLFW's clock moved on
// by it), whatever the frame costs.
class ApplicationDriver {
public:
    ApplicationDriver(int width, int height);
    ~ApplicationDriver();
    ApplicationDriver(const ApplicationDriver&) = delete;
    ApplicationDriver& operator=(const ApplicationDriver&) = delete;

    GLFWwindow* window() const;
    void frame(double timeStep);

    Application app;
};

// The tightly packed texels of a single-sample image after every frame so far; waits for the device.
// The image is left in the state the frames left it in.
std::vector<std::byte> readAfterFrames(const VulkanContext& context, ImageBase& image, uint32_t texelSize);

// The HDR colour that the passes hand to tone mapping (the resolve image when multisampling), after
// every frame so far, row by row.
std::vector<glm::vec4> readPassHdrColor(const VulkanContext& context, RenderTargets& targets);

} // namespace test
