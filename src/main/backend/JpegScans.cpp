#include "backend/JpegScans.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace {

// Each scan passes over every block of its components, however few bytes it has. A file within the
// limits keeps its coefficients and its pixels in the largest buffer, so it has fewer blocks than
// maxBytes / kJpegBlockBytes: 0.73 of them for CMYK, 0.67 for grey. libjpeg's scripts pass over
// each block at most 6 times (2 DC and 4 AC scans a component of grey, RGB and CMYK files), and so
// do the scans mozjpeg chooses from its candidates: a CMYK file at the memory limit makes 4.4 passes
// over maxBytes / kJpegBlockBytes blocks, the others fewer. The scans of a file may make 5: 84
// million blocks with 2 GiB. The worst file within that bound (20 scans refining all 63
// coefficients of 16384 x 16384 grey pixels) decodes in about 7 s on this machine, where one scan
// of that image takes 3 to 4 s.
constexpr uint64_t kMaxJpegPassesOverTheLargestBuffer = 5;

// The blocks a scan of these frame components (their indices in comp_info) passes over: all of one
// component's, or for several the whole MCUs, each of every component's h x v blocks.
uint64_t jpegScanBlocks(const jpeg_decompress_struct& info, std::span<const int> components) {
    if (components.size() == 1) {
        const jpeg_component_info& single = info.comp_info[components[0]];
        return uint64_t(single.width_in_blocks) * single.height_in_blocks;
    }
    uint64_t blocksInMcu = 0;
    for (const int c : components) {
        blocksInMcu += uint64_t(info.comp_info[c].h_samp_factor) * info.comp_info[c].v_samp_factor;
    }
    const uint64_t mcuWidth = uint64_t(info.max_h_samp_factor) * DCTSIZE;
    const uint64_t mcuHeight = uint64_t(info.max_v_samp_factor) * DCTSIZE;
    return (info.image_width + mcuWidth - 1) / mcuWidth * ((info.image_height + mcuHeight - 1) / mcuHeight) *
           blocksInMcu;
}

} // namespace

std::optional<std::vector<int>> jpegScanComponents(std::span<const int> frameIds, std::span<const int> selectors) {
    const std::span<const int> searched = frameIds.first(std::min<std::size_t>(frameIds.size(), MAX_COMPS_IN_SCAN));
    std::vector<int> components;
    for (std::size_t i = 0; i < selectors.size(); ++i) {
        int found = -1;
        for (std::size_t c = i; c < searched.size() && found < 0; ++c) {
            if (searched[c] == selectors[i]) {
                found = int(c);
            }
        }
        if (found < 0 || std::find(components.begin(), components.end(), found) != components.end()) {
            return std::nullopt;
        }
        components.push_back(found);
    }
    return components;
}

JpegScans countJpegScans(const jpeg_decompress_struct& info, std::span<const unsigned char> bytes) {
    constexpr unsigned char kStartOfScan = 0xDA;
    constexpr unsigned char kEndOfImage = 0xD9;
    // Markers without a length: restart markers, the start of the image and TEM.
    const auto standsAlone = [](unsigned char marker) { return (marker >= 0xD0 && marker <= 0xD8) || marker == 0x01; };
    std::vector<int> frameIds(std::size_t(info.num_components));
    for (int c = 0; c < info.num_components; ++c) {
        frameIds[std::size_t(c)] = info.comp_info[c].component_id;
    }
    JpegScans scans;
    auto at = bytes.begin() + 2; // after the start-of-image marker
    while (scans.count <= kMaxJpegScans) {
        at = std::find(at, bytes.end(), 0xFF);
        at = std::find_if(at, bytes.end(), [](unsigned char byte) { return byte != 0xFF; });
        if (at == bytes.end() || *at == kEndOfImage) {
            break;
        }
        const unsigned char marker = *at++;
        // 0: a 0xFF byte of entropy-coded data.
        if (marker == 0x00 || standsAlone(marker)) {
            continue;
        }
        if (bytes.end() - at < 2) {
            break;
        }
        const std::size_t length = std::size_t(at[0]) << 8 | at[1];
        const std::size_t present = std::min<std::size_t>(length, std::size_t(bytes.end() - at));
        if (marker == kStartOfScan && present >= 3) {
            // The component count, then an identifier and the tables' numbers for each.
            const std::size_t count = std::min<std::size_t>(at[2], (present - 3) / 2);
            std::vector<int> selectors(count);
            for (std::size_t i = 0; i < count; ++i) {
                selectors[i] = at[3 + 2 * i];
            }
            ++scans.count;
            // A scan libjpeg refuses passes over nothing.
            if (const auto components = jpegScanComponents(frameIds, selectors)) {
                scans.blocks += jpegScanBlocks(info, *components);
            }
        }
        at += std::ptrdiff_t(present);
    }
    return scans;
}

std::string jpegScanProblem(const JpegScans& scans, const ImageLimits& limits) {
    const uint64_t bufferBlocks = limits.maxBytes / kJpegBlockBytes;
    if (scans.blocks > kMaxJpegPassesOverTheLargestBuffer * bufferBlocks) {
        return fmt::format("the file's {} scans pass over {} blocks, more than {} times the {} blocks whose "
                           "coefficients the device's largest buffer holds",
                           scans.count, scans.blocks, kMaxJpegPassesOverTheLargestBuffer, bufferBlocks);
    }
    return {};
}
