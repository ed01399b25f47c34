// Loading a 4032 × 3024 camera JPEG as the analysis's frame (decoded straight to the reduced
// size, then scaled to 2000 × 1500), against libjpeg's full-size decode of the same file in the
// same run. "ratio" is Photo.load / full decode (goal: at most 0.5).
#include "main/calibration/photo_frame.h"
#include "tests/support/imagefiles/image_files.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <jpeglib.h>
#include <stdexcept>
#include <unistd.h>
#include <vector>

namespace {

// A camera-like picture: smooth gradients with fine detail, so the file has realistic entropy.
std::vector<std::uint8_t> cameraJpeg() {
    mwtest::Picture p = mwtest::Picture::filled(4032, 3024, 0, 0, 0);
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x) {
            std::uint8_t *q = p.at(x, y);
            q[0] = std::uint8_t(x * 255 / p.width);
            q[1] = std::uint8_t(y * 255 / p.height);
            q[2] = std::uint8_t(((x / 7) ^ (y / 5)) & 0xFF);
        }
    return mwtest::encodeJpeg(p, {.quality = 90});
}

struct File {
    std::filesystem::path path;
    std::vector<std::uint8_t> bytes;
    File() {
        char tmpl[] = "/tmp/photo-load-XXXXXX";
        if (!mkdtemp(tmpl)) throw std::runtime_error("mkdtemp");
        path = std::filesystem::path(tmpl) / "camera.jpg";
        bytes = cameraJpeg();
        mwtest::writeFile(path, bytes);
    }
    ~File() { std::filesystem::remove_all(path.parent_path()); }
};

// libjpeg's plain full-size decode to RGB, from the file's bytes as read.
std::size_t fullDecode(const std::filesystem::path &path) {
    std::optional<std::vector<std::uint8_t>> bytes = mw::imageio::readFile(path);
    if (!bytes) throw std::runtime_error("read");
    jpeg_decompress_struct info;
    jpeg_error_mgr err;
    info.err = jpeg_std_error(&err);
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, bytes->data(), bytes->size());
    jpeg_read_header(&info, TRUE);
    info.out_color_space = JCS_RGB;
    jpeg_start_decompress(&info);
    std::vector<std::uint8_t> pixels(std::size_t(info.output_width) * info.output_height * 3);
    while (info.output_scanline < info.output_height) {
        JSAMPROW row = pixels.data() + std::size_t(info.output_scanline) * info.output_width * 3;
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return pixels.size();
}

void BM_PhotoLoadAgainstFullDecode(benchmark::State &state) {
    static File file;
    double load = 0, full = 0;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        corvex::Photo photo = corvex::Photo::load(file.path);
        auto t1 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(fullDecode(file.path));
        auto t2 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(photo.rgba.data());
        if (photo.width != 2000 || photo.height != 1500) state.SkipWithError("wrong size");
        load += std::chrono::duration<double>(t1 - t0).count();
        full += std::chrono::duration<double>(t2 - t1).count();
    }
    state.counters["load_ms"] = benchmark::Counter(load * 1000 / double(state.iterations()));
    state.counters["full_ms"] = benchmark::Counter(full * 1000 / double(state.iterations()));
    state.counters["ratio"] = benchmark::Counter(full > 0 ? load / full : 0);
}
BENCHMARK(BM_PhotoLoadAgainstFullDecode)->Unit(benchmark::kMillisecond)->MinTime(2.0);

} // namespace
