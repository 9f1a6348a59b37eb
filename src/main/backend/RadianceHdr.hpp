#pragma once

#include "backend/ImageDecoding.hpp"

#include <cstdint>
#include <span>
#include <string>

// Radiance HDR (RGBE) files, read here rather than by stb_image 2.27: its reader takes the end of
// the data for zero bytes, so a file cut short inside the run-length data loops on a run of
// length 0.

// True when the bytes start with a Radiance signature line ("#?RADIANCE" or "#?RGBE").
bool isRadianceHdr(std::span<const unsigned char> bytes);

// A decoded Radiance picture, or the reason why there is none.
struct RadianceHdr {
    MallocPtr<float> rgb; // width x height texels of three floats, top row first; null on failure
    uint32_t width = 0;
    uint32_t height = 0;
    std::string error;    // printable, empty on success
};

// Reads a Radiance file held in memory: the signature line, header lines up to an empty line (one
// of them "FORMAT=32-bit_rle_rgbe"), the resolution line "-Y <height> +X <width>", then one
// scanline per row, each either run-length encoded (starting 2, 2, width) or flat RGBE texels;
// widths below 8 or above 32767 have flat scanlines only. Texels decode as stb_image 2.27 decodes
// them. Every count and length is checked against the data before it is used: data that is cut
// short, a run of length 0, a run past the end of its row or a scanline of another width gives an
// error. Before any texel is decoded, a size whose rows cannot fit in the data left, or that
// imageSizeProblem refuses at `storedChannels` floats a texel (0: the file's 3), is an error.
RadianceHdr decodeRadianceHdr(std::span<const unsigned char> bytes, const ImageLimits& limits,
                              uint32_t storedChannels);
