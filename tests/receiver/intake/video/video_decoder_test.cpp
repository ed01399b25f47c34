// The video decoder on real streams: libx264/libx265 encode a known sequence, the decoder
// turns the wire payloads back into NV12 pictures, and the ffmpeg command line decodes the
// same stream as the reference.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/process/process.h"
#include "platform/video/video_session.h"
#include "receiver/intake/video_decoder.h"
#include "tests/receiver/intake/video/decoder_harness.h"
#include "tests/support/scoped_env.h"
#include "tests/support/videostream/videostream.h"

namespace {

using mwtest::Codec;
using mwtest::CollectingDecoder;
using mwtest::EncodeOptions;

// A uniquely named directory that lives as long as the object and is removed with everything in
// it.
struct TempDir {
    TempDir() {
        std::string t = (std::filesystem::temp_directory_path() / "mw-video-XXXXXX").string();
        // mkdtemp replaces the X characters in place, so the path is stored only after the call.
        if (!mkdtemp(t.data())) abort();
        path = t;
    }
    ~TempDir() {
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    std::filesystem::path path;
};

// The CLI's decode of an elementary stream as planar 4:2:0, or empty.
std::vector<uint8_t> cli_decode(const mwtest::Stream &s, Codec codec) {
    // Holds both files until the function returns; the output has been read into the vector by
    // then.
    TempDir dir;
    // ffmpeg picks the raw stream's demuxer with the help of the file extension.
    const auto in = (dir.path / (codec == Codec::H264 ? "s.h264" : "s.hevc")).string();
    const auto out = (dir.path / "out.yuv").string();
    if (!mwtest::write_file(in, s.annexb)) return {};
    // Borrows the characters of in and out, which must stay alive until the process has run. The
    // list ends with a null pointer.
    const char *argv[] = {"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-i", in.c_str(),
                          "-f", "rawvideo", "-pix_fmt", "yuv420p", out.c_str(), nullptr};
    mw_process_options o;
    o.path = "/usr/bin/ffmpeg";
    o.argv = argv;
    mw_process_result r;
    // A failed start, a run beyond 60 seconds, an abnormal end or a non-zero exit code all give an
    // empty result, which the caller asserts against.
    if (mw_process_run(&o, 60 * MW_NS_PER_SEC, &r) != 0 || !r.exited || r.exit_code != 0)
        return {};
    std::ifstream f(out, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

// One codec and size to run. At 322x182 the chroma planes are 161x91, so odd chroma sizes are
// covered as well.
struct DecodeCase {
    const char *name;
    Codec codec;
    bool ten_bit;
    uint32_t width, height;
};

class DecodeStreams : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeStreams, EveryPictureMatchesTheSourceAndTheCommandLine) {
    const DecodeCase c = GetParam();
    EncodeOptions o;
    o.codec = c.codec;
    o.ten_bit = c.ten_bit;
    // Shorter than the 12 pictures, so the sequence runs past one key interval.
    o.keyint = 8;
    const int frames = 12;
    const auto stream = mwtest::encode_sequence(c.width, c.height, frames, o);
    ASSERT_EQ(stream.frames.size(), size_t(frames));

    CollectingDecoder dec;
    // Started before the session is created, because the expected log line reports that session.
    mwtest::StderrCapture err;
    ASSERT_EQ(mw_vtd_session_create(dec.ctx, stream.params.data(), stream.params.size()), 0);
    for (const auto &f : stream.frames) ASSERT_EQ(mw_vtd_decode(dec.ctx, f.data(), f.size()), 0);
    ASSERT_EQ(mw_vtd_wait_frames(dec.ctx), 0);
    const std::string log = err.finish();
    EXPECT_NE(log.find("[vt] session " + std::to_string(c.width) + "x" +
                       std::to_string(c.height) +
                       (c.codec == Codec::HEVC ? " HEVC" : " H.264") + ", hardware=no\n"),
              std::string::npos)
        << log;
    // Checked before the loop indexes the pictures; they must also have arrived in source order,
    // since picture i is compared with source picture i.
    ASSERT_EQ(dec.count(), size_t(frames));
    const auto st = dec.stats();
    EXPECT_EQ(st.decoded, uint32_t(frames));
    EXPECT_EQ(st.errors, 0u);
    EXPECT_EQ(st.submit_samples, uint32_t(frames));

    std::vector<uint8_t> cli;
    // The command line writes 8-bit yuv420p, so ten-bit streams are compared with the source
    // alone.
    if (!c.ten_bit) {
        cli = cli_decode(stream, c.codec);
        ASSERT_FALSE(cli.empty());
    }
    // Chroma sizes round up. For 322x182 a picture takes 322 * 182 + 2 * 161 * 91 = 87906 bytes.
    const size_t cw = (c.width + 1) / 2, ch = (c.height + 1) / 2;
    const size_t picture_bytes = size_t(c.width) * c.height + 2 * cw * ch;
    for (int i = 0; i < frames; ++i) {
        mw_vframe *p = dec.pictures[size_t(i)];
        ASSERT_EQ(mw_vframe_width(p), c.width);
        ASSERT_EQ(mw_vframe_height(p), c.height);
        size_t ys = 0, uvs = 0;
        const uint8_t *y = mw_vframe_plane(p, 0, &ys);
        const uint8_t *uv = mw_vframe_plane(p, 1, &uvs);
        const auto src = mwtest::synthetic_picture(c.width, c.height, i);
        // Encoding loses detail, so the source is compared by PSNR with a floor of 40 dB. Two
        // conforming decoders must agree exactly, so the reference below is compared byte for
        // byte.
        EXPECT_GE(mwtest::psnr(y, ys, src.y.data(), c.width, c.width, c.height), 40.0) << i;
        if (c.ten_bit) continue;
        ASSERT_GE(cli.size(), picture_bytes * size_t(i + 1));
        const uint8_t *ref = cli.data() + picture_bytes * size_t(i);
        // Row by row, because the decoder's stride may exceed the width while the reference rows
        // are packed tightly.
        for (uint32_t r = 0; r < c.height; ++r)
            ASSERT_EQ(0, std::memcmp(y + r * ys, ref + size_t(r) * c.width, c.width))
                << "picture " << i << " luma row " << r;
        // The reference stores all Cb and then all Cr, whereas the decoded plane interleaves them:
        // Cb at 2 * x and Cr right after it.
        const uint8_t *u = ref + size_t(c.width) * c.height, *v = u + cw * ch;
        for (size_t r = 0; r < ch; ++r)
            for (size_t x = 0; x < cw; ++x) {
                ASSERT_EQ(uv[r * uvs + 2 * x], u[r * cw + x]) << i << " cb " << x << "," << r;
                ASSERT_EQ(uv[r * uvs + 2 * x + 1], v[r * cw + x]) << i << " cr " << x << "," << r;
            }
    }
}

// The lambda uses each case's name as the test's suffix, so names must be unique and limited to
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Codecs, DecodeStreams,
    ::testing::Values(DecodeCase{"h264_320", Codec::H264, false, 320, 180},
                      DecodeCase{"h264_322", Codec::H264, false, 322, 182},
                      DecodeCase{"hevc_320", Codec::HEVC, false, 320, 180},
                      DecodeCase{"hevc_322", Codec::HEVC, false, 322, 182},
                      DecodeCase{"main10_320", Codec::HEVC, true, 320, 180},
                      DecodeCase{"main10_322", Codec::HEVC, true, 322, 182}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
