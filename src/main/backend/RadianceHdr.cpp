#include "backend/RadianceHdr.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace {

constexpr std::string_view kSignatures[] = {"#?RADIANCE\n", "#?RGBE\n"};
constexpr std::string_view kFormatLine = "FORMAT=32-bit_rle_rgbe";
// stb_image 2.27 refuses larger pictures too.
constexpr uint32_t kMaxDimension = 1u << 24;
// Only rows of these widths can be run-length encoded.
constexpr uint32_t kMinEncodedWidth = 8;
constexpr uint32_t kMaxEncodedWidth = 0x7FFF;
// A count above 128 repeats one byte (count - 128) times; a count up to 128 is followed by as
// many bytes.
constexpr unsigned kRunFlag = 128;
constexpr uint32_t kLongestRun = 127;

// Reads through the bytes front to back; callers check remaining() before they take.
class Cursor {
public:
    explicit Cursor(std::span<const unsigned char> bytes) : bytes(bytes) {}

    std::size_t remaining() const { return bytes.size() - position; }

    // The next line without its '\n'; nullopt when no '\n' is left.
    std::optional<std::string_view> line() {
        if (remaining() == 0) {
            return std::nullopt;
        }
        const unsigned char* begin = bytes.data() + position;
        const auto* end = static_cast<const unsigned char*>(std::memchr(begin, '\n', remaining()));
        if (end == nullptr) {
            return std::nullopt;
        }
        position += std::size_t(end - begin) + 1;
        return std::string_view(reinterpret_cast<const char*>(begin), std::size_t(end - begin));
    }

    const unsigned char* peek() const { return bytes.data() + position; }

    const unsigned char* take(std::size_t count) {
        const unsigned char* taken = peek();
        position += count;
        return taken;
    }

private:
    std::span<const unsigned char> bytes;
    std::size_t position = 0;
};

// A decimal number at the front of `text`, which loses it; saturates above kMaxDimension.
std::optional<uint32_t> takeNumber(std::string_view& text) {
    std::size_t digits = 0;
    uint32_t value = 0;
    for (; digits < text.size() && text[digits] >= '0' && text[digits] <= '9'; ++digits) {
        value = std::min(value * 10 + uint32_t(text[digits] - '0'), kMaxDimension + 1);
    }
    if (digits == 0) {
        return std::nullopt;
    }
    text.remove_prefix(digits);
    return value;
}

bool takePrefix(std::string_view& text, std::string_view prefix) {
    if (!text.starts_with(prefix)) {
        return false;
    }
    text.remove_prefix(prefix.size());
    return true;
}

// "-Y <height> +X <width>": rows from top to bottom, texels from left to right, the only layout
// the sky faces use.
std::optional<std::pair<uint32_t, uint32_t>> parseResolution(std::string_view line) {
    if (!takePrefix(line, "-Y ")) {
        return std::nullopt;
    }
    const auto height = takeNumber(line);
    line.remove_prefix(std::min(line.find_first_not_of(' '), line.size()));
    if (!height || !takePrefix(line, "+X ")) {
        return std::nullopt;
    }
    const auto width = takeNumber(line);
    if (!width || line.find_first_not_of(' ') != std::string_view::npos) {
        return std::nullopt;
    }
    return std::pair(*width, *height);
}

bool isEncodedWidth(uint32_t width) {
    return width >= kMinEncodedWidth && width <= kMaxEncodedWidth;
}

// The fewest bytes a row can take: flat texels, or four channels of the longest runs.
uint64_t fewestRowBytes(uint32_t width) {
    if (!isEncodedWidth(width)) {
        return 4ull * width;
    }
    return 4 + 4 * 2 * ((uint64_t(width) + kLongestRun - 1) / kLongestRun);
}

// The factor of each shared exponent: 2^(exponent - 136), so that a texel is mantissa * factor as
// stb_image 2.27 decodes it; 0 for exponent 0, which stands for black.
const std::array<float, 256> kExponentFactors = [] {
    std::array<float, 256> factors{};
    for (int exponent = 1; exponent < 256; ++exponent) {
        factors[std::size_t(exponent)] = std::ldexp(1.0f, exponent - (128 + 8));
    }
    return factors;
}();

void decodeTexel(const unsigned char* rgbe, float* rgb) {
    const float factor = kExponentFactors[rgbe[3]];
    for (int c = 0; c < 3; ++c) {
        rgb[c] = float(rgbe[c]) * factor;
    }
}

// Decodes the scanlines into rgb; returns why it could not, or "" when all rows were read.
class ScanlineReader {
public:
    ScanlineReader(Cursor& cursor, uint32_t width, uint32_t height)
        : cursor(cursor), width(width), height(height), rgbe(std::size_t(width) * 4) {}

    std::string read(float* rgb) {
        for (uint32_t row = 0; row < height; ++row) {
            std::string error = startsEncodedRow() ? readEncodedRow(row) : readFlatRow(row);
            if (!error.empty()) {
                return error;
            }
            for (uint32_t x = 0; x < width; ++x) {
                decodeTexel(&rgbe[std::size_t(x) * 4], rgb + (std::size_t(row) * width + x) * 3);
            }
        }
        return {};
    }

private:
    std::string cutOff(uint32_t row) const { return fmt::format("the data ends in row {} of {}", row, height); }

    // Rows of encodable widths say so in their first four bytes: 2, 2 and the width (below 32768).
    bool startsEncodedRow() const {
        const unsigned char* start = cursor.peek();
        return isEncodedWidth(width) && cursor.remaining() >= 4 && start[0] == 2 && start[1] == 2 &&
               (start[2] & 0x80) == 0;
    }

    std::string readFlatRow(uint32_t row) {
        if (cursor.remaining() < rgbe.size()) {
            return cutOff(row);
        }
        std::memcpy(rgbe.data(), cursor.take(rgbe.size()), rgbe.size());
        return {};
    }

    // The four channels one after the other, each as runs and dumps that fill the row exactly.
    std::string readEncodedRow(uint32_t row) {
        const unsigned char* start = cursor.take(4);
        if (const uint32_t stated = uint32_t(start[2]) << 8 | start[3]; stated != width) {
            return fmt::format("row {} is {} texels wide, not {}", row, stated, width);
        }
        for (std::size_t channel = 0; channel < 4; ++channel) {
            for (uint32_t x = 0; x < width;) {
                if (cursor.remaining() < 1) {
                    return cutOff(row);
                }
                const unsigned count = *cursor.take(1);
                const bool run = count > kRunFlag;
                const uint32_t length = run ? count - kRunFlag : count;
                if (length == 0) {
                    return fmt::format("row {} has a run of length 0", row);
                }
                if (length > width - x) {
                    return fmt::format("row {} has a run past its end", row);
                }
                if (cursor.remaining() < (run ? 1 : length)) {
                    return cutOff(row);
                }
                const unsigned char* values = cursor.take(run ? 1 : length);
                for (uint32_t k = 0; k < length; ++k, ++x) {
                    rgbe[std::size_t(x) * 4 + channel] = run ? values[0] : values[k];
                }
            }
        }
        return {};
    }

    Cursor& cursor;
    uint32_t width;
    uint32_t height;
    std::vector<unsigned char> rgbe; // the row being read
};

RadianceHdr failure(std::string error) {
    RadianceHdr result;
    result.error = std::move(error);
    return result;
}

} // namespace

bool isRadianceHdr(std::span<const unsigned char> bytes) {
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return std::any_of(std::begin(kSignatures), std::end(kSignatures),
                       [&](std::string_view signature) { return text.starts_with(signature); });
}

RadianceHdr decodeRadianceHdr(std::span<const unsigned char> bytes, const ImageLimits& limits,
                              uint32_t storedChannels) {
    if (!isRadianceHdr(bytes)) {
        return failure("not a Radiance HDR file");
    }
    Cursor cursor(bytes);
    cursor.line();
    bool knownFormat = false;
    for (;;) {
        const auto line = cursor.line();
        if (!line) {
            return failure("the header does not end");
        }
        if (line->empty()) {
            break;
        }
        knownFormat = knownFormat || *line == kFormatLine;
    }
    if (!knownFormat) {
        return failure(fmt::format("the header has no line {}", kFormatLine));
    }
    const auto line = cursor.line();
    if (!line) {
        return failure("the data ends before the resolution line");
    }
    const auto size = parseResolution(*line);
    if (!size) {
        return failure(fmt::format("the resolution line '{}' is not '-Y <height> +X <width>'", printableText(*line)));
    }
    const auto [width, height] = *size;
    if (width == 0 || height == 0 || width > kMaxDimension || height > kMaxDimension) {
        return failure(fmt::format("a size of {} x {} texels", width, height));
    }
    // Checked before the pixels are allocated, so a damaged size line costs no memory.
    if (cursor.remaining() / height < fewestRowBytes(width)) {
        return failure(
            fmt::format("{} rows of {} texels cannot fit in the {} bytes left", height, width, cursor.remaining()));
    }
    // Decoded as three floats a texel, then stored at the caller's count.
    const uint32_t texelBytes = std::max(3u, storedChannels) * uint32_t(sizeof(float));
    if (std::string problem = imageSizeProblem(width, height, texelBytes, limits); !problem.empty()) {
        return failure(std::move(problem));
    }

    const std::size_t floats = std::size_t(width) * height * 3;
    MallocPtr<float> rgb(static_cast<float*>(std::malloc(floats * sizeof(float))));
    if (!rgb) {
        throw std::bad_alloc();
    }
    if (std::string error = ScanlineReader(cursor, width, height).read(rgb.get()); !error.empty()) {
        return failure(std::move(error));
    }
    RadianceHdr result;
    result.rgb = std::move(rgb);
    result.width = width;
    result.height = height;
    return result;
}
