/*
 * Defines the full list of generated resource files, each as a relative path paired with a
 * function that builds its bytes in memory, and uses that list three ways. generatedPaths reads
 * only the paths. generateAll runs every builder concurrently and collects the results. writeAll
 * puts a set of results on disk. Both listing functions call recipes(), so their paths come out in
 * the same order. writeAll takes the vector that generateAll returns and writes each entry through
 * a temporary sibling file that it then renames onto the target.
 */
#include "assetgen/Assets.hpp"

#include "assetgen/BlueNoise.hpp"
#include "assetgen/CityScene.hpp"
#include "assetgen/Sky.hpp"
#include "assetgen/Sounds.hpp"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <stdexcept>

namespace assetgen {

namespace {

// A relative output path and the function that makes its bytes; make takes no arguments, so a
// generator depends only on the sources compiled into it.
struct Recipe {
    std::string path;
    std::function<Bytes()> make;
};

// Every Ogg file goes through this helper, so all of them share soundSampleRate and pass 0.4 to
// the encoder.
Bytes ogg(const Sound& sound) { return encodeOggVorbis(sound.samples, sound.channels, soundSampleRate, 0.4); }

std::vector<Recipe> recipes() {
    std::vector<Recipe> list;
    list.push_back({"scenes/city_scene.glb", cityScene});
    // Two skies with six faces each give twelve HDR files, for example "skybox/night_sky/" +
    // cubeFaceNames[2] + ".hdr".
    for (const auto& [sky, directory] : {std::pair{Sky::Evening, "evening_sky"}, std::pair{Sky::Night, "night_sky"}}) {
        for (int face = 0; face < 6; ++face) {
            // The init-capture copies the structured binding into the lambda; the lambda runs
            // later on its own thread, after this loop's pair has gone.
            list.push_back({std::string("skybox/") + directory + "/" + cubeFaceNames[size_t(face)] + ".hdr",
                            [sky = sky, face] { return encodeHdr(skyFaceSize, skyFaceSize, skyFace(sky, face, skyFaceSize)); }});
        }
    }
    list.push_back({"images/gtao_blue_noise.png", [] { return encodePng(blueNoiseImage()); }});
    list.push_back({"audio/ambiance.ogg", [] { return ogg(ambianceMusic()); }});
    list.push_back({"audio/diesel_bus.ogg", [] { return ogg(dieselBusSound()); }});
    list.push_back({"audio/car_engine.ogg", [] { return ogg(carEngineSound()); }});
    list.push_back({"audio/ufo_hum.ogg", [] { return ogg(ufoHumSound()); }});
    list.push_back({"audio/ufo_scifi.ogg", [] { return ogg(ufoSciFiSound()); }});
    list.push_back({"audio/trash_can.ogg", [] { return ogg(trashCanSound()); }});
    // The trunk sound is written as 16-bit PCM WAV instead of Ogg, at the same sample rate.
    list.push_back({"audio/car_trunk.wav", [] {
                        const Sound sound = carTrunkSound();
                        return encodeWavPcm16(sound.samples, sound.channels, soundSampleRate);
                    }});
    return list;
}

} // namespace

// Builds the recipe list but runs no generator, so listing paths costs none of the asset work.
std::vector<std::string> generatedPaths() {
    std::vector<std::string> paths;
    for (const Recipe& recipe : recipes()) {
        paths.push_back(recipe.path);
    }
    return paths;
}

std::vector<GeneratedFile> generateAll() {
    // Each file is made on its own thread; each depends only on its own inputs, so the bytes do not
    // depend on the scheduling.
    std::vector<std::pair<std::string, std::future<Bytes>>> jobs;
    // The temporary vector from recipes() lives for the whole loop; std::async with launch::async
    // starts each generator on a new thread at once.
    for (Recipe& recipe : recipes()) {
        jobs.emplace_back(recipe.path, std::async(std::launch::async, recipe.make));
    }
    std::vector<GeneratedFile> files;
    // get() waits in list order and rethrows a generator's exception, so results keep recipe order
    // however the threads finish.
    for (auto& [path, job] : jobs) {
        files.push_back({path, job.get()});
    }
    return files;
}

// Files are written one after another, and the first failure throws; files written before it stay
// on disk.
void writeAll(const std::filesystem::path& resources, const std::vector<GeneratedFile>& files) {
    for (const GeneratedFile& file : files) {
        const std::filesystem::path target = resources / file.path;
        std::error_code error;
        // The error_code overload reports failure instead of throwing, and a directory that
        // already exists is not an error.
        std::filesystem::create_directories(target.parent_path(), error);
        if (error) {
            throw std::runtime_error("cannot create directory '" + target.parent_path().string() + "': " + error.message());
        }
        // Write next to the target and rename, so that a reader never sees half a file.
        const std::filesystem::path temporary = target.string() + ".partial";
        {
            // trunc overwrites any ".partial" file left behind by an earlier failed run.
            std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
            out.write(reinterpret_cast<const char*>(file.bytes.data()), std::streamsize(file.bytes.size()));
            // Closing before the check lets a failed final flush show up in the stream state.
            out.close();
            if (!out) {
                // errno is read at once, before remove can change it.
                const std::string reason = std::strerror(errno);
                // Removal also uses the error_code overload, so a cleanup failure cannot replace
                // the write error that is thrown.
                std::filesystem::remove(temporary, error);
                throw std::runtime_error("cannot write '" + target.string() + "': " + reason);
            }
        }
        // std::filesystem::rename replaces an existing regular file at the target.
        std::filesystem::rename(temporary, target, error);
        if (error) {
            std::filesystem::remove(temporary, error);
            throw std::runtime_error("cannot write '" + target.string() + "': " + error.message());
        }
    }
}

} // namespace assetgen
