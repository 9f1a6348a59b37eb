// The generator itself: it reproduces the files the build wrote, byte for byte, and reports write errors.
#include "assetgen/Assets.hpp"
#include "support/Subprocess.hpp"
#include "tools/SceneFile.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

namespace {

// Both path lists are sorted before comparing, so generation order does not matter; the two skies
// add six cube faces each, 21 files in all.
TEST(AssetGeneratorTest, RebuildsEveryResourceFileByteForByte) {
    const std::vector<assetgen::GeneratedFile> files = assetgen::generateAll();
    std::vector<std::string> paths;
    for (const assetgen::GeneratedFile& file : files) {
        paths.push_back(file.path);
    }
    std::vector<std::string> expected = {"scenes/city_scene.glb", "images/gtao_blue_noise.png", "audio/ambiance.ogg",
                                         "audio/diesel_bus.ogg", "audio/car_engine.ogg", "audio/ufo_hum.ogg",
                                         "audio/ufo_scifi.ogg", "audio/trash_can.ogg", "audio/car_trunk.wav"};
    for (const char* sky : {"evening_sky", "night_sky"}) {
        for (const char* face : {"px", "nx", "py", "ny", "pz", "nz"}) {
            expected.push_back(std::string("skybox/") + sky + "/" + face + ".hdr");
        }
    }
    std::sort(paths.begin(), paths.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(paths, expected);
    // generatedPaths must name as many files as generateAll produces.
    EXPECT_EQ(assetgen::generatedPaths().size(), files.size());
    for (const assetgen::GeneratedFile& file : files) {
        SCOPED_TRACE(file.path);
        EXPECT_FALSE(file.bytes.empty());
        // Each generated file must equal, byte for byte, the file of the same path among the
        // build's resources.
        EXPECT_TRUE(file.bytes == test::readBytes(test::resourcePath(file.path))) << "differs from the build's file";
    }
}

TEST(AssetGeneratorTest, WriteFailureNamesThePath) {
    test::TemporaryDirectory directory;
    // A regular file named resources means the scenes subdirectory cannot be created below it, and
    // the error text must contain that subdirectory's path.
    const std::filesystem::path blocker = directory.path() / "resources";
    std::ofstream(blocker) << "a file where a directory should be";
    try {
        assetgen::writeAll(blocker, {{"scenes/x.glb", {1, 2, 3}}});
        FAIL() << "expected an error";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find((blocker / "scenes").string()), std::string::npos) << e.what();
    }
}

TEST(AssetGeneratorTest, WritesEveryFileBelowTheResourcesDirectory) {
    test::TemporaryDirectory directory;
    // The second file sits two directories deep, so writeAll has to create nested directories.
    const std::vector<assetgen::GeneratedFile> files = {{"audio/a.ogg", {1, 2, 3}}, {"skybox/night_sky/px.hdr", {4}}};
    assetgen::writeAll(directory.path(), files);
    for (const auto& file : files) {
        EXPECT_EQ(test::readBytes((directory.path() / file.path).string()), file.bytes);
    }
    // No .partial file may remain once writing has succeeded.
    EXPECT_FALSE(std::filesystem::exists(directory.path() / "audio/a.ogg.partial"));
}

} // namespace
