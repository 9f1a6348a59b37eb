/*
 * Names Vulkan objects and records labelled command-buffer regions through VK_EXT_debug_utils, and
 * only while debugMode is set. CommandDebugLabel keeps depth at 1 while a label is open, so its
 * destructor can end that label, and on any other nonzero depth or a null command buffer it stops
 * the program.
 */
#include "backend/DebugNames.hpp"

#include "DebugMode.hpp"
#include "backend/Logging.hpp"

#include <exception>

void setObjectDebugName(vk::Device device, vk::ObjectType type, uint64_t handle, const std::string& name) {
    if (!debugMode || handle == 0) {
        return;
    }
    device.setDebugUtilsObjectNameEXT(vk::DebugUtilsObjectNameInfoEXT(type, handle, name.c_str()));
}

namespace {

vk::DebugUtilsLabelEXT makeLabel(const std::string& name) {
    // An all-zero colour tells the debug tool to use no colour for the label.
    return vk::DebugUtilsLabelEXT(name.c_str(), {0.0f, 0.0f, 0.0f, 0.0f});
}

} // namespace

CommandDebugLabel::CommandDebugLabel(vk::CommandBuffer commandBuffer, const std::string& name)
    : commandBuffer(commandBuffer) {
    if (debugMode) {
        depth = 1;
        commandBuffer.beginDebugUtilsLabelEXT(makeLabel(name));
    }
}

void CommandDebugLabel::next(const std::string& name) {
    if (debugMode) {
        depth -= 1;
        commandBuffer.endDebugUtilsLabelEXT();
        depth += 1;
        commandBuffer.beginDebugUtilsLabelEXT(makeLabel(name));
    }
}

CommandDebugLabel::~CommandDebugLabel() {
    if (depth == 0) {
        return;
    }
    if (depth == 1 && commandBuffer) {
        if (debugMode) {
            depth = 0;
            commandBuffer.endDebugUtilsLabelEXT();
        }
        return;
    }
    // A destructor must not let the fatal error's exception escape, so it is caught here and the
    // program terminates with it.
    try {
        logging::fatal("Command debug label start and end mismatch", logging::StackTrace());
    } catch (const std::exception& error) {
        logging::terminateWith(error);
    }
}
