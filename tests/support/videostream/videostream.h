// Test streams: a known synthetic picture sequence (NV12, 8-bit, video range) encoded with
// libavcodec (libx264 or libx265, no B-frames, constant quantiser) into the payloads the
// sender sends: one parameter-set payload (0x20) and one length-prefixed access unit per
// picture (0x21). Independent of the receiver's decoder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tilestream {
struct Picture;
}

namespace mwtest {

enum class Codec { H264 = 1, HEVC = 2 };

struct Picture {
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> y;  // width x height
    std::vector<uint8_t> uv; // (width+1)/2 pairs x (height+1)/2 rows, Cb Cr interleaved
};

// Picture `index` of the synthetic sequence: gradients, a moving box and fine texture.
Picture synthetic_picture(uint32_t width, uint32_t height, int index);
// A flat picture of one BT.709 video-range colour.
Picture flat_picture(uint32_t width, uint32_t height, uint8_t y, uint8_t cb, uint8_t cr);

struct EncodeOptions {
    Codec codec = Codec::H264;
    bool ten_bit = false; // HEVC Main10 (the pictures are scaled up by 4)
    int qp = 20;
    int keyint = 250;          // a key frame every keyint pictures (the first is one)
    bool in_band_sets = false; // parameter sets repeated inside key frames
    int threads = 1;           // encoder threads (more make more slices for H.264)
};

struct Stream {
    std::vector<uint8_t> params;              // the 0x20 payload
    std::vector<std::vector<uint8_t>> frames; // the 0x21 payloads
    std::vector<bool> key;
    std::vector<uint8_t> annexb; // the whole elementary stream, for the CLI
};

// One encoder kept open, for a stream that is made as it is sent. Each push appends the frames
// that came out (one per picture: no B-frames, no look-ahead) to out and refreshes out.params.
// Throws std::runtime_error when the encoder cannot be opened or refuses a picture.
class Encoder {
  public:
    Encoder(uint32_t width, uint32_t height, const EncodeOptions &options);
    ~Encoder();
    Encoder(const Encoder &) = delete;
    Encoder &operator=(const Encoder &) = delete;
    // key: this picture becomes a key frame (a refresh request).
    void push(const Picture &picture, Stream &out, bool key = false);
    void finish(Stream &out);
    // The 0x20 payload (a count of 0 until the encoder gave its parameter sets).
    std::vector<uint8_t> params() const;
    const std::vector<uint8_t> &extradata() const;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Throws std::runtime_error when the encoder cannot be opened.
Stream encode(const std::vector<Picture> &pictures, const EncodeOptions &options);
// The same for `count` pictures of width x height made one at a time by picture_at(n).
Stream encode_generated(uint32_t width, uint32_t height, int count, const EncodeOptions &options,
                        const std::function<const Picture &(int)> &picture_at);
Stream encode_sequence(uint32_t width, uint32_t height, int count, const EncodeOptions &options);

// The stream decoded in this process by libavcodec's own software decoder, one picture a frame
// payload in order (the parameter sets go before the first). Throws std::runtime_error when the
// decoder cannot be opened, refuses a frame or gives a picture that is not 8-bit 4:2:0.
std::vector<Picture> decode(const Stream &stream, Codec codec);

// NAL units of an Annex B stream (without start codes), and the length-prefixed form.
std::vector<std::vector<uint8_t>> split_annexb(const uint8_t *data, size_t length);
std::vector<uint8_t> length_prefixed(const std::vector<std::vector<uint8_t>> &units);
// A 0x20 payload: codec byte, count, each set with its 4-byte length.
std::vector<uint8_t> params_payload(Codec codec, const std::vector<std::vector<uint8_t>> &sets);

double psnr(const uint8_t *a, size_t a_stride, const uint8_t *b, size_t b_stride, uint32_t width,
            uint32_t height);

// Paints the latency bar code (64 cells over the left half of the top row) into a luma
// plane: start pattern, the 44-bit value, the check word. Also at the bottom when asked.
void paint_stamp(uint8_t *luma, size_t stride, uint32_t width, uint32_t height, uint64_t value,
                 bool bottom = false);

// A BGRA picture of even size as NV12 (BT.709, video range), the sender's way.
Picture from_bgra(const tilestream::Picture &picture);

// Writes bytes to a file; false on failure.
bool write_file(const std::string &path, const std::vector<uint8_t> &bytes);

} // namespace mwtest
