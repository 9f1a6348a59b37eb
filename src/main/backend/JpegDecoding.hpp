#pragma once

#include "backend/ImageDecoding.hpp"

#include <cstdint>
#include <span>

// Decodes a JPEG with libjpeg-turbo, held to `limits` as decodePngOrJpeg says. Grey is 1 channel,
// every colour JPEG 3 (RGB). CMYK files, and YCCK ones, which libjpeg turns into CMYK, become RGB as
// Adobe's files store CMYK, inverted: each colour times black / 255. A file without Adobe's marker
// is read the same way, since nothing in it says which convention it follows. Only Huffman-coded
// baseline and progressive files are read (libjpeg refuses the other processes; arithmetic coding is
// refused here). A file of several scans (progressive, or a scan a component) keeps its coefficients
// until the last: with the pixels they must fit in maxBytes, and libjpeg is held to what the pixels
// leave. Every scan passes over all blocks of its components: a file of far more scans than encoders
// write (kMaxJpegScans), or whose scans together pass over more than 5 times the blocks maxBytes
// holds coefficients for, is refused (JpegScans.hpp). A warning of damage (data cut short, corrupt
// data, stray bytes) refuses the file like an error; the others (a JFIF revision or an Adobe
// transform code libjpeg does not know) do not.
DecodedImage decodeJpeg(std::span<const unsigned char> bytes, const ImageLimits& limits, uint32_t storedChannels);

// Whether libjpeg's warning of this message code tells of damage, which refuses the file: every
// warning but an unknown JFIF revision and an unknown Adobe transform code, and every code libjpeg
// may add.
bool jpegWarningIsDamage(int code);
