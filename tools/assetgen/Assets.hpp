#pragma once
// Every generated resource file, by its path relative to the resources directory.

#include "assetgen/Encoders.hpp"

#include <filesystem>
#include <string>
#include <vector>

namespace assetgen {

struct GeneratedFile {
    std::string path; // relative to the resources directory, with '/' separators
    Bytes bytes;
};

// The relative paths of every file that generateAll makes, in the same order.
std::vector<std::string> generatedPaths();

// Builds every file in memory. The result depends on nothing but these sources.
std::vector<GeneratedFile> generateAll();

// Writes the files below `resources`, creating directories as needed; throws std::runtime_error naming
// the path on failure.
void writeAll(const std::filesystem::path& resources, const std::vector<GeneratedFile>& files);

} // namespace assetgen
