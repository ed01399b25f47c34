// Loading a 4032 × 3024 camera JPEG as the analysis's frame (decoded straight to the reduced
// size, then scaled to 2000 × 1500), against libjpeg's full-size decode of the same file in the
// same run. "ratio" is Photo.load / full decode (goal: at most 0.5).
//
// The other benchmarks split that time, each as a ratio to the full decode in its own run: the
// entropy decoding alone (jpeg_read_coefficients, which no reduced decode can go below), the
// reduced decode into the canvas, and the scale from the reduced size to the frame. The full
// decode's time includes first touching its fresh 36 MB of pixels, which costs about as much as
// the decoding on a virtual machine unless the part before it left that much memory free on the
// heap (the entropy run does): compare part_ms as well as the ratios.
#include "main/calibration/photo_frame.h"
#include "platform/imageio/decoded.h"
#include "platform/imageio/scaled_draw.h"
#include "tests/support/imagefiles/image_files.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <jpeglib.h>
#include <optional>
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

// libjpeg over the file's bytes as read, its header read.
struct Reader {
    std::vector<std::uint8_t> bytes;
    jpeg_decompress_struct info;
    jpeg_error_mgr err;
    explicit Reader(const std::filesystem::path &path) {
        std::optional<std::vector<std::uint8_t>> read = mw::imageio::readFile(path);
        if (!read) throw std::runtime_error("read");
        bytes = std::move(*read);
        info.err = jpeg_std_error(&err);
        jpeg_create_decompress(&info);
        jpeg_mem_src(&info, bytes.data(), bytes.size());
        jpeg_read_header(&info, TRUE);
    }
    ~Reader() { jpeg_destroy_decompress(&info); }
};

// libjpeg's plain full-size decode to RGB, from the file's bytes as read.
std::size_t fullDecode(const std::filesystem::path &path) {
    Reader r(path);
    r.info.out_color_space = JCS_RGB;
    jpeg_start_decompress(&r.info);
    std::vector<std::uint8_t> pixels(std::size_t(r.info.output_width) * r.info.output_height * 3);
    while (r.info.output_scanline < r.info.output_height) {
        JSAMPROW row =
            pixels.data() + std::size_t(r.info.output_scanline) * r.info.output_width * 3;
        jpeg_read_scanlines(&r.info, &row, 1);
    }
    jpeg_finish_decompress(&r.info);
    return pixels.size();
}

// The Huffman decoding of every coefficient, with no inverse DCT, upsampling or colour.
void entropyOnly(const std::filesystem::path &path) {
    Reader r(path);
    benchmark::DoNotOptimize(jpeg_read_coefficients(&r.info));
    jpeg_finish_decompress(&r.info);
}

// One file for every benchmark here, made once.
const File &cameraFile() {
    static File file;
    return file;
}

// Times `part` against the full decode, alternating as the main benchmark does.
template <class Part> void againstFullDecode(benchmark::State &state, Part part) {
    const File &file = cameraFile();
    double partTime = 0, full = 0;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        part(file.path);
        auto t1 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(fullDecode(file.path));
        auto t2 = std::chrono::steady_clock::now();
        partTime += std::chrono::duration<double>(t1 - t0).count();
        full += std::chrono::duration<double>(t2 - t1).count();
    }
    state.counters["part_ms"] = benchmark::Counter(partTime * 1000 / double(state.iterations()));
    state.counters["full_ms"] = benchmark::Counter(full * 1000 / double(state.iterations()));
    state.counters["ratio"] = benchmark::Counter(full > 0 ? partTime / full : 0);
}

void BM_EntropyDecodingAgainstFullDecode(benchmark::State &state) {
    againstFullDecode(state, entropyOnly);
}
BENCHMARK(BM_EntropyDecodingAgainstFullDecode)->Unit(benchmark::kMillisecond)->MinTime(1.0);

void BM_ReducedDecodeAgainstFullDecode(benchmark::State &state) {
    againstFullDecode(state, [](const std::filesystem::path &path) {
        std::optional<std::vector<std::uint8_t>> bytes = mw::imageio::readFile(path);
        if (!bytes) throw std::runtime_error("read");
        std::optional<mw::imageio::Decoded> d =
            mw::imageio::jpegDecode(*bytes, int(corvex::Photo::kMaxSide));
        if (!d || d->width != 2016) throw std::runtime_error("reduced decode");
    });
}
BENCHMARK(BM_ReducedDecodeAgainstFullDecode)->Unit(benchmark::kMillisecond)->MinTime(1.0);

void BM_ScaleAgainstFullDecode(benchmark::State &state) {
    static std::optional<mw::imageio::Decoded> reduced =
        mw::imageio::jpegDecode(cameraFile().bytes, int(corvex::Photo::kMaxSide));
    if (!reduced) state.SkipWithError("reduced decode");
    static std::vector<std::uint8_t> target(std::size_t(2000 * 1500 * 4));
    againstFullDecode(state, [](const std::filesystem::path &) {
        mw::imageio::ScalePlan plan = mw::imageio::scalePlan(2000, 1500);
        if (!mw::imageio::drawScaled(reduced->argb.data(), int(reduced->width),
                                     int(reduced->height), target.data(), 2000, 1500, plan.bands,
                                     plan.threads))
            throw std::runtime_error("scale");
    });
}
BENCHMARK(BM_ScaleAgainstFullDecode)->Unit(benchmark::kMillisecond)->MinTime(1.0);

void BM_PhotoLoadAgainstFullDecode(benchmark::State &state) {
    const File &file = cameraFile();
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
