// Every input goes through the PNG and JPEG decoder and through the Radiance reader, as the bytes of
// a file would. A decode either gives pixels of a size within the limits or a reason, never both and
// never neither. The limits keep one input's memory small, so that a big but valid picture is not
// mistaken for running out of memory.
#include "backend/ImageDecoding.hpp"
#include "backend/RadianceHdr.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

namespace {

constexpr ImageLimits kLimits{4096, "maxImageDimension2D", uint64_t(64) << 20};

void expect(bool condition) {
    if (!condition) {
        __builtin_trap();
    }
}

template <typename Decoded>
void expectPixelsOrReason(const Decoded& decoded, bool hasPixels) {
    expect(decoded.error.empty() == hasPixels);
    if (hasPixels) {
        expect(decoded.width > 0 && decoded.height > 0);
        expect(std::max(decoded.width, decoded.height) <= kLimits.maxDimension);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const std::span<const unsigned char> bytes(data, size);
    const DecodedImage image = decodePngOrJpeg(bytes, kLimits, 0);
    expectPixelsOrReason(image, image.pixels != nullptr);
    if (image.pixels != nullptr) {
        expect(image.channels >= 1 && image.channels <= 4);
    }
    const RadianceHdr radiance = decodeRadianceHdr(bytes, kLimits, 0);
    expectPixelsOrReason(radiance, radiance.rgb != nullptr);
    return 0;
}
