/*
 * Makes test pictures, encodes them to H.264 or HEVC through libavcodec, decodes streams back and
 * measures how close two planes are. A Picture holds a luma plane and interleaved Cb/Cr at half
 * size. Encoder::push copies one into the encoder's frame and drains the finished packets into a
 * Stream, which keeps the raw Annex B bytes, the length-prefixed frames, the key flags and the
 * parameter sets. finish must come after the last push to bring out what the encoder still holds.
 * decode takes the same Stream, turns the lengths back into start codes and returns Pictures. Most
 * failures are thrown as runtime_error.
 */
#include "tests/support/videostream/videostream.h"

#include "tests/support/leaks/known_leaks.h"
#include "tests/support/tilestream/picture.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <stdexcept>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
}

// Every program that encodes with libx265 needs the leak list (the encoder keeps blocks).
[[maybe_unused]] const bool g_known_leaks = mwtest::known_leaks_linked();

namespace mwtest {

// The same size and index give the same picture. It is a brightness ramp with a fine checkerboard
// that flips with each index, and a 40x30 box that moves 7 pixels right and 3 down per step, so
// there is both detail and motion to code.
Picture synthetic_picture(uint32_t width, uint32_t height, int index) {
    Picture p;
    p.width = width;
    p.height = height;
    p.y.resize(size_t(width) * height);
    // Chroma sizes round up so that an odd last column or row still has a sample: width 5 gives 3.
    const uint32_t cw = (width + 1) / 2, ch = (height + 1) / 2;
    p.uv.resize(size_t(cw) * ch * 2);
    // The box starts again from the edge before it would leave the picture: at width 640 and index
    // 100, 700 % 600 puts it at 100. Pictures too narrow for it use modulo 1, which keeps it at 0.
    const uint32_t bx = (uint32_t(index) * 7) % (width > 40 ? width - 40 : 1);
    const uint32_t by = (uint32_t(index) * 3) % (height > 30 ? height - 30 : 1);
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) {
            // Luma stays in the limited range: the ramp starts at 16 and with the texture reaches
            // at most 220.
            int v = 16 + int((x * 160) / (width ? width : 1)) + int((y * 40) / (height ? height : 1));
            v += ((x / 4 + y / 4 + uint32_t(index)) % 2) * 6; // fine texture
            if (x >= bx && x < bx + 40 && y >= by && y < by + 30) v = 200 - (index % 16);
            p.y[size_t(y) * width + x] = uint8_t(std::min(v, 235));
        }
    for (uint32_t y = 0; y < ch; ++y)
        for (uint32_t x = 0; x < cw; ++x) {
            // Cb rises from 64 to at most 191 across the picture and Cr falls from 192 to at least
            // 65 down it, so swapped or shifted chroma shows.
            p.uv[(size_t(y) * cw + x) * 2] = uint8_t(64 + (x * 128) / (cw ? cw : 1));
            p.uv[(size_t(y) * cw + x) * 2 + 1] = uint8_t(192 - (y * 128) / (ch ? ch : 1));
        }
    return p;
}

Picture flat_picture(uint32_t width, uint32_t height, uint8_t y, uint8_t cb, uint8_t cr) {
    Picture p;
    p.width = width;
    p.height = height;
    p.y.assign(size_t(width) * height, y);
    const uint32_t cw = (width + 1) / 2, ch = (height + 1) / 2;
    p.uv.resize(size_t(cw) * ch * 2);
    for (size_t i = 0; i < p.uv.size(); i += 2) {
        p.uv[i] = cb;
        p.uv[i + 1] = cr;
    }
    return p;
}

// Cuts a byte stream at its 00 00 01 start codes and returns copies of the units without them.
// Bytes before the first start code are dropped. For example, 00 00 00 01 67 42 00 00 01 68 gives
// the units 67 42 and 68.
std::vector<std::vector<uint8_t>> split_annexb(const uint8_t *data, size_t length) {
    std::vector<std::vector<uint8_t>> units;
    size_t i = 0, start = SIZE_MAX;
    // A four-byte start code is found at its second zero, so its first zero lands at the end of
    // the unit before and is trimmed here. Units left with no bytes are not added.
    auto close = [&](size_t end) {
        if (start == SIZE_MAX) return;
        while (end > start && data[end - 1] == 0) --end; // trailing zero bytes
        if (end > start) units.emplace_back(data + start, data + end);
    };
    while (i + 3 <= length) {
        if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) {
            close(i);
            i += 3;
            start = i;
        } else {
            ++i;
        }
    }
    close(length);
    return units;
}

// Each unit gets a 4-byte big-endian length in front: 300 bytes are led by 00 00 01 2C.
std::vector<uint8_t> length_prefixed(const std::vector<std::vector<uint8_t>> &units) {
    std::vector<uint8_t> out;
    for (const auto &u : units) {
        const uint32_t n = uint32_t(u.size());
        out.push_back(uint8_t(n >> 24));
        out.push_back(uint8_t(n >> 16));
        out.push_back(uint8_t(n >> 8));
        out.push_back(uint8_t(n));
        out.insert(out.end(), u.begin(), u.end());
    }
    return out;
}

// One byte of codec, one byte of count, then the sets with their lengths. decode skips exactly
// these two leading bytes, so the two must change together. The count has room for 255 sets.
std::vector<uint8_t> params_payload(Codec codec, const std::vector<std::vector<uint8_t>> &sets) {
    std::vector<uint8_t> out{uint8_t(codec), uint8_t(sets.size())};
    const auto body = length_prefixed(sets);
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

namespace {

struct CodecCtx {
    AVCodecContext *c = nullptr;
    ~CodecCtx() { avcodec_free_context(&c); }
};

// The unit type is in the first byte. H.264 keeps it in the low five bits, 7 for SPS and 8 for
// PPS, so 0x67 is an SPS. HEVC keeps it one bit up, 32 to 34 for VPS, SPS and PPS, so 0x42 gives
// 33.
bool is_parameter_set(Codec codec, const std::vector<uint8_t> &u) {
    if (u.empty()) return false;
    if (codec == Codec::H264) return (u[0] & 0x1f) == 7 || (u[0] & 0x1f) == 8;
    const int t = (u[0] >> 1) & 0x3f;
    return t >= 32 && t <= 34;
}

} // namespace

struct Encoder::Impl {
    EncodeOptions o;
    uint32_t w = 0, h = 0;
    CodecCtx ctx;
    AVFrame *frame = nullptr;
    AVPacket *pkt = nullptr;
    std::vector<std::vector<uint8_t>> sets;
    std::vector<uint8_t> extradata;
    // True while the parameter sets are still to be taken from the encoder's output. It is settled
    // once the encoder is open and cleared after the first packet, so sets repeated at later key
    // frames are not collected twice.
    bool sets_from_stream = true;
    int64_t pts = 0;

    ~Impl() {
        av_packet_free(&pkt);
        av_frame_free(&frame);
    }

    // Takes packets until the encoder wants more input or has ended, which may be none at all. One
    // packet becomes one entry in both frames and key, so the two share an index.
    void drain(Stream &s) {
        AVCodecContext *c = ctx.c;
        while (avcodec_receive_packet(c, pkt) == 0) {
            auto units = split_annexb(pkt->data, size_t(pkt->size));
            std::vector<std::vector<uint8_t>> kept;
            for (auto &u : units) {
                if (is_parameter_set(o.codec, u)) {
                    if (sets_from_stream) sets.push_back(u);
                    // Without in_band_sets the sets travel in params alone and are left out of the
                    // frame.
                    if (!o.in_band_sets) continue;
                }
                kept.push_back(u);
            }
            sets_from_stream = false;
            // The raw stream takes the packet untouched, with its start codes and any sets that
            // the frame leaves out.
            s.annexb.insert(s.annexb.end(), pkt->data, pkt->data + pkt->size);
            s.frames.push_back(length_prefixed(kept));
            s.key.push_back((pkt->flags & AV_PKT_FLAG_KEY) != 0);
            av_packet_unref(pkt);
        }
        if (!sets.empty()) s.params = params_payload(o.codec, sets);
    }
};

// impl_ is complete before the body runs, so a throw from any step below still frees what was
// allocated up to then.
Encoder::Encoder(uint32_t w, uint32_t h, const EncodeOptions &o) : impl_(std::make_unique<Impl>()) {
    Impl &e = *impl_;
    e.o = o;
    e.w = w;
    e.h = h;
    // This level applies to the whole process, so it also quiets other users of libavutil.
    av_log_set_level(AV_LOG_QUIET);
    const char *name = o.codec == Codec::H264 ? "libx264" : "libx265";
    const AVCodec *codec = avcodec_find_encoder_by_name(name);
    if (!codec) throw std::runtime_error(std::string("no encoder ") + name);
    e.ctx.c = avcodec_alloc_context3(codec);
    AVCodecContext *c = e.ctx.c;
    c->width = int(w);
    c->height = int(h);
    c->time_base = AVRational{1, 60};
    c->framerate = AVRational{60, 1};
    c->pix_fmt = o.ten_bit ? AV_PIX_FMT_YUV420P10LE : AV_PIX_FMT_YUV420P;
    // With no B-frames, packets come out in the order the pictures went in.
    c->max_b_frames = 0;
    // Scene-cut detection is turned off further down for both encoders, so the content of a
    // picture does not bring key frames of its own.
    c->gop_size = o.keyint;
    c->color_range = AVCOL_RANGE_MPEG;
    c->colorspace = AVCOL_SPC_BT709;
    c->color_primaries = AVCOL_PRI_BT709;
    c->color_trc = AVCOL_TRC_BT709;
    c->thread_count = o.threads > 0 ? o.threads : 1;
    // Asks for the parameter sets in extradata, which is filled when the encoder opens, and not in
    // front of the key frames.
    if (!o.in_band_sets) c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    char qp[16];
    std::snprintf(qp, sizeof qp, "%d", o.qp);
    if (o.codec == Codec::H264) {
        av_opt_set(c->priv_data, "qp", qp, 0);
        av_opt_set(c->priv_data, "preset", "veryfast", 0);
        av_opt_set(c->priv_data, "tune", "zerolatency", 0);
        av_opt_set(c->priv_data, "x264-params", "bframes=0:scenecut=0", 0);
    } else {
        av_opt_set(c->priv_data, "preset", "ultrafast", 0);
        char params[160];
        // x265 reads its settings from this one string. Equal keyint and min-keyint fix the
        // distance between regular key frames, and repeat-headers puts the sets in front of them
        // when they are to be in band.
        std::snprintf(params, sizeof params,
                      "log-level=error:bframes=0:scenecut=0:qp=%d:info=0:keyint=%d:min-keyint=%d%s",
                      o.qp, o.keyint, o.keyint, o.in_band_sets ? ":repeat-headers=1" : "");
        av_opt_set(c->priv_data, "x265-params", params, 0);
        if (o.ten_bit) av_opt_set(c->priv_data, "profile", "main10", 0);
    }
    if (avcodec_open2(c, codec, nullptr) < 0) throw std::runtime_error("encoder refused");
    if (c->extradata && c->extradata_size > 0) {
        // Extradata can hold other units, such as encoder information, so only real parameter sets
        // are picked out. The raw copy below keeps everything.
        for (auto &u : split_annexb(c->extradata, size_t(c->extradata_size)))
            if (is_parameter_set(o.codec, u)) e.sets.push_back(u);
        e.extradata.assign(c->extradata, c->extradata + c->extradata_size);
    }
    e.sets_from_stream = e.sets.empty(); // else the first key frame carries them
    e.frame = av_frame_alloc();
    e.pkt = av_packet_alloc();
    if (!e.frame || !e.pkt) throw std::runtime_error("out of memory");
    e.frame->width = c->width;
    e.frame->height = c->height;
    e.frame->format = c->pix_fmt;
    // The buffers are sized from the frame's width, height and format, so those must be set first.
    if (av_frame_get_buffer(e.frame, 0) < 0) throw std::runtime_error("frame buffer");
}

// Defined here because unique_ptr can only delete Impl where its full type is known.
Encoder::~Encoder() = default;

// When the sets come from the stream, this holds a count of zero until the first packet has been
// drained.
std::vector<uint8_t> Encoder::params() const {
    return params_payload(impl_->o.codec, impl_->sets);
}

const std::vector<uint8_t> &Encoder::extradata() const {
    return impl_->extradata;
}

// Copies the picture, so the caller may change or free it on return. Its size must match the
// encoder's. Packets that are ready at once are added to out, and later ones come with a later
// push or finish.
void Encoder::push(const Picture &p, Stream &out, bool key) {
    Impl &e = *impl_;
    AVFrame *frame = e.frame;
    const uint32_t w = e.w, h = e.h;
    if (p.width != w || p.height != h) throw std::runtime_error("picture size differs");
    // The encoder may still refer to the last picture's buffers. This swaps in fresh ones in that
    // case, so writing below cannot alter a picture still being coded.
    av_frame_make_writable(frame);
    const uint32_t cw = (w + 1) / 2, ch = (h + 1) / 2;
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            const uint8_t v = p.y[size_t(y) * w + x];
            // Ten-bit samples are the 8-bit ones times four, which keeps the limited range in
            // place: 16 becomes 64 and 235 becomes 940.
            if (e.o.ten_bit)
                reinterpret_cast<uint16_t *>(frame->data[0] + size_t(y) * frame->linesize[0])[x] =
                    uint16_t(v << 2);
            else
                frame->data[0][size_t(y) * frame->linesize[0] + x] = v;
        }
    for (uint32_t y = 0; y < ch; ++y)
        for (uint32_t x = 0; x < cw; ++x)
            for (int k = 0; k < 2; ++k) {
                const uint8_t v = p.uv[(size_t(y) * cw + x) * 2 + size_t(k)];
                uint8_t *row = frame->data[1 + k] + size_t(y) * frame->linesize[1 + k];
                if (e.o.ten_bit)
                    reinterpret_cast<uint16_t *>(row)[x] = uint16_t(v << 2);
                else
                    row[x] = v;
            }
    frame->pts = e.pts++;
    frame->pict_type = key ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
    if (avcodec_send_frame(e.ctx.c, frame) < 0) throw std::runtime_error("encode refused");
    e.drain(out);
}

void Encoder::finish(Stream &out) {
    // A null frame tells the encoder that the input has ended, after which it gives up its
    // remaining packets and takes no more pictures.
    avcodec_send_frame(impl_->ctx.c, nullptr);
    impl_->drain(out);
}

Stream encode(const std::vector<Picture> &pictures, const EncodeOptions &o) {
    if (pictures.empty()) throw std::runtime_error("no pictures");
    return encode_generated(pictures[0].width, pictures[0].height, int(pictures.size()), o,
                            [&](int n) -> const Picture & { return pictures[size_t(n)]; });
}

// The picture behind the returned reference need only last until the next call, since push copies
// it. That lets a caller refill a single Picture for the whole sequence.
Stream encode_generated(uint32_t w, uint32_t h, int count, const EncodeOptions &o,
                        const std::function<const Picture &(int)> &picture_at) {
    if (count <= 0) throw std::runtime_error("no pictures");
    Encoder encoder(w, h, o);
    Stream s;
    // Out-of-band sets go first, so that the raw stream can be decoded from its start.
    s.annexb = encoder.extradata();
    for (int n = 0; n < count; ++n) {
        const Picture &p = picture_at(n);
        if (p.width != w || p.height != h) throw std::runtime_error("pictures of two sizes");
        encoder.push(p, s);
    }
    encoder.finish(s);
    s.params = encoder.params();
    return s;
}

Stream encode_sequence(uint32_t width, uint32_t height, int count, const EncodeOptions &options) {
    // One picture at a time: 120 pictures of 4K would hold 1.5 GB.
    Picture current;
    return encode_generated(width, height, count, options, [&](int n) -> const Picture & {
        current = synthetic_picture(width, height, n);
        return current;
    });
}

namespace {

// Length-prefixed units (4-byte big-endian lengths) appended with start codes.
void append_annexb(std::vector<uint8_t> &out, const uint8_t *p, size_t n) {
    size_t i = 0;
    while (i + 4 <= n) {
        const size_t len =
            size_t(p[i]) << 24 | size_t(p[i + 1]) << 16 | size_t(p[i + 2]) << 8 | size_t(p[i + 3]);
        i += 4;
        // Comparing with the bytes left, not adding to i, cannot overflow however large the length
        // is. A length of 10 with 6 bytes left throws.
        if (len > n - i) throw std::runtime_error("a unit runs past its payload");
        out.insert(out.end(), {0, 0, 0, 1});
        out.insert(out.end(), p + i, p + i + len);
        i += len;
    }
}

} // namespace

std::vector<Picture> decode(const Stream &s, Codec codec) {
    const AVCodec *dec =
        avcodec_find_decoder(codec == Codec::H264 ? AV_CODEC_ID_H264 : AV_CODEC_ID_HEVC);
    if (!dec) throw std::runtime_error("no decoder");
    CodecCtx ctx;
    ctx.c = avcodec_alloc_context3(dec);
    if (!ctx.c) throw std::runtime_error("out of memory");
    ctx.c->thread_count = 1;
    if (avcodec_open2(ctx.c, dec, nullptr) < 0) throw std::runtime_error("decoder refused");
    std::unique_ptr<AVPacket, void (*)(AVPacket *)> pkt(av_packet_alloc(),
                                                        [](AVPacket *p) { av_packet_free(&p); });
    std::unique_ptr<AVFrame, void (*)(AVFrame *)> frame(av_frame_alloc(),
                                                        [](AVFrame *f) { av_frame_free(&f); });
    if (!pkt || !frame) throw std::runtime_error("out of memory");
    std::vector<Picture> out;
    // Collects the pictures that are ready, copying each out before the frame is released.
    // Anything but 8-bit 4:2:0 throws, so ten-bit streams cannot be read back here.
    auto take = [&] {
        while (avcodec_receive_frame(ctx.c, frame.get()) == 0) {
            const AVFrame *f = frame.get();
            if (f->format != AV_PIX_FMT_YUV420P && f->format != AV_PIX_FMT_YUVJ420P)
                throw std::runtime_error("decoded picture is not 8-bit 4:2:0");
            Picture p;
            p.width = uint32_t(f->width);
            p.height = uint32_t(f->height);
            const uint32_t cw = (p.width + 1) / 2, ch = (p.height + 1) / 2;
            p.y.resize(size_t(p.width) * p.height);
            p.uv.resize(size_t(cw) * ch * 2);
            // Rows are copied singly because linesize may include padding beyond the width.
            for (uint32_t y = 0; y < p.height; ++y)
                memcpy(&p.y[size_t(y) * p.width], f->data[0] + size_t(y) * size_t(f->linesize[0]),
                       p.width);
            for (uint32_t y = 0; y < ch; ++y)
                for (uint32_t x = 0; x < cw; ++x)
                    for (int k = 0; k < 2; ++k)
                        p.uv[(size_t(y) * cw + x) * 2 + size_t(k)] =
                            f->data[1 + k][size_t(y) * size_t(f->linesize[1 + k]) + x];
            out.push_back(std::move(p));
            av_frame_unref(frame.get());
        }
    };
    for (size_t i = 0; i < s.frames.size(); ++i) {
        std::vector<uint8_t> data;
        // The parameter sets go ahead of the first frame only. A payload of two bytes is just the
        // codec and a zero count, with nothing to add.
        if (i == 0 && s.params.size() > 2)
            append_annexb(data, s.params.data() + 2, s.params.size() - 2);
        append_annexb(data, s.frames[i].data(), s.frames[i].size());
        // av_new_packet also allocates the padding that decoders may read past the end of the
        // data.
        if (av_new_packet(pkt.get(), int(data.size())) < 0)
            throw std::runtime_error("out of memory");
        memcpy(pkt->data, data.data(), data.size());
        const int rc = avcodec_send_packet(ctx.c, pkt.get());
        // Released before the result is checked, so the packet is empty again for the next frame.
        av_packet_unref(pkt.get());
        if (rc < 0) throw std::runtime_error("decoder refused a frame");
        take();
    }
    // A null packet ends the input and makes the decoder hand over pictures it was holding back.
    avcodec_send_packet(ctx.c, nullptr);
    take();
    return out;
}

double psnr(const uint8_t *a, size_t a_stride, const uint8_t *b, size_t b_stride,
            uint32_t width, uint32_t height) {
    double se = 0;
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) {
            const double d = double(a[size_t(y) * a_stride + x]) - double(b[size_t(y) * b_stride + x]);
            se += d * d;
        }
    // Equal planes would divide by zero, so they get a fixed 99. A difference of one level in
    // every pixel gives about 48.1 dB.
    if (se == 0) return 99.0;
    const double mse = se / (double(width) * height);
    return 10.0 * std::log10(255.0 * 255.0 / mse);
}

// Draws the 64 cells of value as light and dark blocks in the top rows, over the left half of the
// width. At width 1920 a cell is 15 pixels wide and 15 high, and the stamp ends at 960.
void paint_stamp(uint8_t *luma, size_t stride, uint32_t width, uint32_t height, uint64_t value,
                 bool bottom) {
    int bits[64];
    tilestream::stamp_cells(value, bits);
    const double s = width / 128.0;
    const uint32_t rows = uint32_t(std::floor(s)) ? uint32_t(std::floor(s)) : 1;
    auto paint_row = [&](uint32_t y0) {
        for (int i = 0; i < 64; ++i) {
            // Both edges are rounded down from the same scale, so neighbouring cells meet with no
            // gap or overlap. At width 200 a cell is 1.5625 wide: the first covers pixel 0, the
            // second pixels 1 and 2.
            const uint32_t x0 = uint32_t(std::floor(i * s)), x1 = uint32_t(std::floor((i + 1) * s));
            for (uint32_t y = y0; y < y0 + rows && y < height; ++y)
                for (uint32_t x = x0; x < x1 && x < width; ++x)
                    luma[size_t(y) * stride + x] = bits[i] ? 235 : 16;
        }
    };
    paint_row(0);
    // The height check keeps the unsigned subtraction from wrapping in a picture lower than the
    // stamp.
    if (bottom && height >= rows) paint_row(height - rows);
}

Picture from_bgra(const tilestream::Picture &p) {
    Picture out;
    out.width = p.width;
    out.height = p.height;
    const std::vector<uint8_t> nv12 = tilestream::tile_nv12(p, tilestream::Rect{0, 0, p.width, p.height});
    // The NV12 bytes are the luma plane followed by interleaved chroma, so one cut at width times
    // height gives both planes of a Picture.
    const size_t luma = size_t(p.width) * p.height;
    out.y.assign(nv12.begin(), nv12.begin() + ptrdiff_t(luma));
    out.uv.assign(nv12.begin() + ptrdiff_t(luma), nv12.end());
    return out;
}

bool write_file(const std::string &path, const std::vector<uint8_t> &bytes) {
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // The file is closed even after a short write, and an error on closing also returns false.
    return std::fclose(f) == 0 && ok;
}

} // namespace mwtest
