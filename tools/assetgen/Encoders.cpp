/*
 * Turns pixels and float samples into PNG, Radiance HDR, Ogg Vorbis and 16-bit WAV files held
 * entirely in memory. Images go through stb_image_write's callback writers, which feed
 * appendBytes. Sound goes through libsndfile opened on a MemoryFile via virtual I/O, so no
 * temporary file is touched. Ogg output gets a second pass, fixOggSerial, which overwrites each
 * page's stream serial and recomputes its checksum so repeated runs with the same samples produce
 * identical bytes.
 */
#include "assetgen/Encoders.hpp"

#include <stb_image_write.h>
#include <sndfile.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <stdexcept>
#include <string>

namespace assetgen {

namespace {

// Callback for stb_image_write: context is the Bytes vector passed by the caller, and each chunk
// is appended in the order stb emits it.
void appendBytes(void* context, void* data, int size) {
    auto* out = static_cast<Bytes*>(context);
    const auto* bytes = static_cast<const unsigned char*>(data);
    out->insert(out->end(), bytes, bytes + size);
}

// A growable in-memory file behind libsndfile's virtual I/O.
struct MemoryFile {
    Bytes bytes;
    // Read/write cursor in bytes. Seek can move it past the end; then read returns 0 and the next
    // write zero-fills the gap.
    sf_count_t position = 0;

    static sf_count_t length(void* self) { return sf_count_t(static_cast<MemoryFile*>(self)->bytes.size()); }
    static sf_count_t seek(sf_count_t offset, int whence, void* self) {
        auto& file = *static_cast<MemoryFile*>(self);
        // SEEK_END and any other whence value measure from the current size. The result is clamped
        // so a negative target lands on 0.
        const sf_count_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? file.position : sf_count_t(file.bytes.size());
        file.position = std::max<sf_count_t>(0, base + offset);
        return file.position;
    }
    static sf_count_t read(void* data, sf_count_t count, void* self) {
        auto& file = *static_cast<MemoryFile*>(self);
        // Clamped to 0 so a cursor past the end reads nothing instead of a negative count.
        const sf_count_t available = std::max<sf_count_t>(0, sf_count_t(file.bytes.size()) - file.position);
        const sf_count_t n = std::min(count, available);
        std::memcpy(data, file.bytes.data() + file.position, size_t(n));
        file.position += n;
        return n;
    }
    static sf_count_t write(const void* data, sf_count_t count, void* self) {
        auto& file = *static_cast<MemoryFile*>(self);
        // Earlier bytes can be overwritten after a seek back, so the vector grows only when a
        // write reaches past its end.
        if (size_t(file.position + count) > file.bytes.size()) {
            file.bytes.resize(size_t(file.position + count));
        }
        std::memcpy(file.bytes.data() + file.position, data, size_t(count));
        file.position += count;
        return count;
    }
    static sf_count_t tell(void* self) { return static_cast<MemoryFile*>(self)->position; }
};

Bytes encodeSound(std::span<const float> samples, int channels, int sampleRate, int format,
                  const double* vorbisQuality) {
    // Field order is get_filelen, seek, read, write, tell, as SF_VIRTUAL_IO declares them. The
    // file object is the user pointer every callback receives.
    SF_VIRTUAL_IO io{MemoryFile::length, MemoryFile::seek, MemoryFile::read, MemoryFile::write, MemoryFile::tell};
    MemoryFile file;
    SF_INFO info{};
    info.samplerate = sampleRate;
    info.channels = channels;
    info.format = format;
    SNDFILE* sound = sf_open_virtual(&io, SFM_WRITE, &info, &file);
    if (sound == nullptr) {
        // With a null handle, sf_strerror reports the error of the last failed open.
        throw std::runtime_error(std::string("libsndfile cannot open an encoder: ") + sf_strerror(nullptr));
    }
    if (vorbisQuality != nullptr) {
        double quality = *vorbisQuality;
        sf_command(sound, SFC_SET_VBR_ENCODING_QUALITY, &quality, sizeof quality);
    }
    // Only whole frames are written: with 2 channels and 5 samples, frames is 2 and the last
    // sample is dropped.
    const sf_count_t frames = sf_count_t(samples.size() / size_t(channels));
    const sf_count_t written = sf_writef_float(sound, samples.data(), frames);
    // The error is read before sf_close, since the handle is invalid afterwards. Closing also
    // finishes the stream, so file.bytes is complete only after it.
    const std::string error = sf_strerror(sound);
    sf_close(sound);
    if (written != frames) {
        throw std::runtime_error("libsndfile failed to encode: " + error);
    }
    return std::move(file.bytes);
}

// Ogg page checksum: a CRC-32 using the polynomial in the table loop, shifted most significant bit
// first, starting from 0 with no final inversion.
uint32_t oggCrc(const unsigned char* data, size_t size) {
    static const std::array<uint32_t, 256> table = [] {
        std::array<uint32_t, 256> t{};
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t r = i << 24;
            for (int bit = 0; bit < 8; ++bit) {
                r = (r & 0x80000000u) ? (r << 1) ^ 0x04C11DB7u : r << 1;
            }
            t[i] = r;
        }
        return t;
    }();
    uint32_t crc = 0;
    for (size_t i = 0; i < size; ++i) {
        crc = (crc << 8) ^ table[((crc >> 24) ^ data[i]) & 0xFF];
    }
    return crc;
}

// libsndfile gives each Ogg stream a serial number seeded from the clock. Replace it with a fixed one
// (and fix each page's checksum) so that the same samples always give the same file.
void fixOggSerial(Bytes& ogg) {
    constexpr uint32_t serial = 0x56454C4Du;
    size_t offset = 0;
    // Walks the file page by page. 27 is the fixed header size up to and including the segment
    // count at byte 26, and a tail shorter than that is left alone.
    while (offset + 27 <= ogg.size()) {
        if (std::memcmp(&ogg[offset], "OggS", 4) != 0) {
            throw std::runtime_error("libsndfile wrote an Ogg page without its capture pattern");
        }
        // The lacing table of segment-count bytes follows the header, and the body length is their
        // sum. For example, segments of 255 and 10 give a 265-byte body and a 27 + 2 + 265 =
        // 294-byte page.
        const size_t segments = ogg[offset + 26];
        size_t body = 0;
        for (size_t i = 0; i < segments; ++i) {
            body += ogg[offset + 27 + i];
        }
        const size_t pageSize = 27 + segments + body;
        if (offset + pageSize > ogg.size()) {
            throw std::runtime_error("libsndfile wrote a truncated Ogg page");
        }
        // The serial occupies bytes 14 to 17, little-endian. The checksum field at 22 to 25 is
        // zeroed first because the Ogg checksum is computed over the page with that field set to
        // 0.
        for (int i = 0; i < 4; ++i) {
            ogg[offset + 14 + i] = uint8_t(serial >> (8 * i));
            ogg[offset + 22 + i] = 0;
        }
        const uint32_t crc = oggCrc(&ogg[offset], pageSize);
        for (int i = 0; i < 4; ++i) {
            ogg[offset + 22 + i] = uint8_t(crc >> (8 * i));
        }
        offset += pageSize;
    }
}

} // namespace

Bytes encodePng(const Image8& image) {
    Bytes out;
    // The stride is width * channels, so rows are tightly packed with no padding, matching
    // Image8's layout.
    if (stbi_write_png_to_func(appendBytes, &out, image.width, image.height, image.channels, image.pixels.data(),
                               image.width * image.channels) == 0) {
        throw std::runtime_error("stb_image_write failed to encode a PNG");
    }
    return out;
}

Bytes encodeHdr(int width, int height, std::span<const float> rgb) {
    Bytes out;
    // Always 3 components, so rgb must hold width * height * 3 floats.
    if (stbi_write_hdr_to_func(appendBytes, &out, width, height, 3, rgb.data()) == 0) {
        throw std::runtime_error("stb_image_write failed to encode a Radiance HDR image");
    }
    return out;
}

Bytes encodeOggVorbis(std::span<const float> samples, int channels, int sampleRate, double quality) {
    // Quality reaches libsndfile through its VBR quality command. The serial fix runs only after
    // encodeSound has closed the stream, because it rewrites finished pages.
    Bytes ogg = encodeSound(samples, channels, sampleRate, SF_FORMAT_OGG | SF_FORMAT_VORBIS, &quality);
    fixOggSerial(ogg);
    return ogg;
}

Bytes encodeWavPcm16(std::span<const float> samples, int channels, int sampleRate) {
    return encodeSound(samples, channels, sampleRate, SF_FORMAT_WAV | SF_FORMAT_PCM_16, nullptr);
}

} // namespace assetgen
