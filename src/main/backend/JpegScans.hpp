#pragma once

#include "backend/ImageDecoding.hpp"

// jpeglib.h needs FILE and size_t declared before it.
#include <cstdio>
#include <jpeglib.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

// A scan of end-of-band runs passes over every block in a few hundred bytes (60 ms at 16384 x 16384
// pixels), and libjpeg bounds their count by the file's size alone; its own files have 6 to 18.
constexpr int kMaxJpegScans = 100;

// A file of several scans (progressive, or one component a scan) keeps every coefficient of every
// component until its last scan: 64 of 2 bytes a block.
constexpr uint64_t kJpegBlockBytes = sizeof(JBLOCK);

// The frame components (their indices in the frame) that a JPEG scan's component selectors name,
// as libjpeg matches them, or none when libjpeg refuses the scan. Identifiers may repeat in a frame:
// selector i takes the first component of its identifier among the frame's first four whose index is
// i or more (libjpeg looks for a scan slot still empty at the component's index). A selector that
// finds none, or a component taken twice, refuses the scan.
std::optional<std::vector<int>> jpegScanComponents(std::span<const int> frameIds, std::span<const int> selectors);

// The scans of a JPEG and the blocks they pass over together, counted from the scans' headers in
// the bytes before libjpeg decodes any, so that a file of too many costs nothing. Segments are
// passed over by their lengths, and what lies between them (the entropy-coded data, in which 0xFF
// is followed by 0 or a restart marker) up to the next marker: a stray byte that libjpeg refuses
// is passed over too, so no scan libjpeg reads is missed. Counting ends past kMaxJpegScans.
struct JpegScans {
    int count = 0;
    uint64_t blocks = 0;
};

JpegScans countJpegScans(const jpeg_decompress_struct& info, std::span<const unsigned char> bytes);

// Why scans that pass over these many blocks cost more than the limits allow, or "".
std::string jpegScanProblem(const JpegScans& scans, const ImageLimits& limits);
