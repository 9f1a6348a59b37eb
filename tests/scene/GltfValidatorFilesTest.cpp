#include "scene/Gltf.hpp"
#include "scene/GltfAccessor.hpp"
#include "support/LogCapture.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Real-world broken and odd files from the Khronos glTF validator's test suite, kept beside the
// project. Each must load or be refused with a fatal error: never a crash, a hang or another
// kind of exception.
TEST(GltfValidatorFilesTest, EveryFileLoadsOrIsRefusedWithAFatalError) {
    const auto root = std::filesystem::path(VELMORA_SOURCE_DIR) / "../shared/testdata/gltf-validator";
    if (!std::filesystem::is_directory(root)) {
        GTEST_SKIP() << root << " is not there";
    }
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        if (entry.is_regular_file()) {
            files.push_back(entry.path());
        }
    }
    std::sort(files.begin(), files.end());
    ASSERT_FALSE(files.empty());

    std::map<std::string, int> outcomes;
    const auto attempt = [&](const std::filesystem::path& file, const auto& action) {
        test::LogCapture capture;
        try {
            action();
            ++outcomes["done"];
        } catch (const std::runtime_error& error) {
            const std::string text = error.what();
            const std::string message = text.substr(0, text.find('\n'));
            EXPECT_TRUE(message.starts_with("FATAL: ") && message.size() > 7) << file << ": " << message;
            ++outcomes[message];
        } catch (...) {
            ADD_FAILURE() << file << ": an exception that is not a fatal error";
        }
    };
    for (const auto& file : files) {
        attempt(file, [&] { gltf::Loader().load(file); });

        // The load reads only what meshes and animations use, so every accessor of every file that
        // parses goes through the reader as well.
        tinygltf::Model asset;
        attempt(file, [&] { asset = gltf::Loader().parseAsset(file); });
        for (std::size_t i = 0; i < asset.accessors.size(); ++i) {
            const int type = asset.accessors[i].type;
            const int components = type == TINYGLTF_TYPE_SCALAR ? 1 : type;
            attempt(file, [&] { gltf::readAccessorFloats(asset, int(i), components); });
        }
    }
    for (const auto& [outcome, count] : outcomes) {
        std::cout << count << " x " << outcome << '\n';
    }
}

} // namespace
