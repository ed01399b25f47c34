/*
 * Runs one libavcodec decoder per session on a worker thread of its own. mw_video_session_submit
 * checks and classifies a sample, turns it into Annex B and queues it; the worker takes jobs in
 * order, decodes them and passes status and picture to the output function. 8-bit 4:2:0 is decoded
 * straight into pool memory by get_buffer, and to_nv12 finishes or converts the picture. One mutex
 * guards the queue and its flags, another the output call. On destroy a late worker is detached
 * and lives on with its shared State.
 */
#include "platform/video/video_session.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/imgutils.h>
#include <libavutil/log.h>
#include <libavutil/pixdesc.h>
}

#include "platform/video/video_pool.h"

namespace {

// The two flags are worked out at submit, while the unit lengths are still in place.
struct Job {
    std::vector<uint8_t> bytes; // Annex B, padded for the bitstream reader
    size_t length = 0;
    uint64_t ref = 0;
    bool key = false;
    bool slice = false;
};

// Everything the worker touches. Shared between the session handle and the worker, so a
// worker that outlives a timed-out destroy still owns valid state.
struct State {
    // Guards jobs, stop, paused and finished. It is not held during a decode or an output call, so
    // the output function may submit further samples without a deadlock.
    std::mutex m;
    std::condition_variable cv;
    std::deque<Job> jobs;
    bool stop = false;
    bool paused = false;
    bool finished = false;

    std::timed_mutex output_lock; // held while the output runs; destroy takes it to cancel
    bool cancelled = false;       // under output_lock
    mw_video_output_fn output = nullptr;
    void *ctx = nullptr;

    mw_video_codec codec = MW_VIDEO_H264;
    AVCodecContext *avctx = nullptr;
    std::shared_ptr<mwvideo::FramePool> pool = mwvideo::pool_create();
    // Set at the start and after each failed decode; while it is set, samples without a key unit
    // are refused.
    bool need_key = true;

    // The context goes with the last owner of the State, be it the session or a detached worker.
    ~State() { avcodec_free_context(&avctx); }
};

// Runs when libavcodec drops its last reference to the buffer. The picture itself lives on if the
// output still holds one.
void release_vframe(void *opaque, uint8_t *) {
    mw_vframe_release(static_cast<mw_vframe *>(opaque));
}

size_t align64(size_t v) {
    return (v + 63) / 64 * 64;
}

bool is_planar_420(int format);

// 8-bit 4:2:0 is decoded straight into a pool picture: luma into its own plane, chroma into
// planar scratch planes that are interleaved once after the decode. Anything else takes
// libavcodec's own buffers and is converted once.
int get_buffer(AVCodecContext *s, AVFrame *frame, int flags) {
    if (!is_planar_420(frame->format))
        return avcodec_default_get_buffer2(s, frame, flags);
    auto *state = static_cast<State *>(s->opaque);
    int w = frame->width, h = frame->height;
    int align[AV_NUM_DATA_POINTERS] = {};
    // Raises the size to what the codec needs for its block writes. The strides come from the
    // rounding below: an aligned width of 1928 gives a luma stride of 1984 and, from 964, a chroma
    // stride of 1024.
    avcodec_align_dimensions2(s, &w, &h, align);
    if (w <= 0 || h <= 0) return AVERROR(EINVAL);
    mwvideo::FrameLayout layout;
    layout.width = uint32_t(frame->width);
    layout.height = uint32_t(frame->height);
    layout.coded_width = uint32_t(w);
    layout.coded_height = uint32_t(h);
    layout.stride = align64(size_t(w));
    layout.chroma_stride = align64(size_t((w + 1) / 2));
    mw_vframe *vf = mwvideo::pool_take(state->pool, layout);
    if (!vf) return AVERROR(ENOMEM);
    size_t stride = 0;
    uint8_t *luma = mw_vframe_plane(vf, 0, &stride);
    // The buffer takes over the one reference from pool_take. If it cannot be created,
    // release_vframe will not run, so the picture must be released by hand.
    frame->buf[0] = av_buffer_create(luma, layout.stride * layout.coded_height, release_vframe, vf, 0);
    if (!frame->buf[0]) {
        mw_vframe_release(vf);
        return AVERROR(ENOMEM);
    }
    // Chroma goes to the scratch planes, so the decoder can keep using them as reference while the
    // NV12 plane is filled separately.
    frame->data[0] = luma;
    frame->data[1] = mwvideo::frame_scratch(vf, 0);
    frame->data[2] = mwvideo::frame_scratch(vf, 1);
    frame->linesize[0] = int(layout.stride);
    frame->linesize[1] = int(layout.chroma_stride);
    frame->linesize[2] = int(layout.chroma_stride);
    frame->extended_data = frame->data;
    return 0;
}

bool is_planar_420(int format) {
    return format == AV_PIX_FMT_YUV420P || format == AV_PIX_FMT_YUVJ420P;
}

// The pool picture behind a frame that get_buffer made (every 8-bit 4:2:0 frame).
mw_vframe *own_frame(const AVFrame *frame) {
    // Planar 4:2:0 buffers come only from get_buffer, so the opaque pointer is a mw_vframe. The
    // result is borrowed: a caller that keeps it must retain it.
    if (!is_planar_420(frame->format) || !frame->buf[0]) return nullptr;
    return static_cast<mw_vframe *>(av_buffer_get_opaque(frame->buf[0]));
}

// The cropped NV12 picture of a decoded frame, or null.
mw_vframe *to_nv12(State &st, const AVFrame *frame, bool ours) {
    const int w = frame->width - int(frame->crop_left + frame->crop_right);
    const int h = frame->height - int(frame->crop_top + frame->crop_bottom);
    if (w <= 0 || h <= 0) return nullptr;
    // Rounded down to even so that luma and chroma start at the same place: a left crop of 3
    // starts at luma column 2 and chroma column 1.
    const size_t x0 = frame->crop_left & ~size_t(1), y0 = frame->crop_top & ~size_t(1);
    if (ours && x0 == 0 && y0 == 0) {
        // The extra reference keeps the picture after the AVFrame is unreferenced. Its luma plane
        // stays shared with libavcodec, which may still predict from it, so writing to it could
        // damage later pictures.
        mw_vframe *vf = mw_vframe_retain(own_frame(frame));
        size_t stride = 0;
        uint8_t *uv = mw_vframe_plane(vf, 1, &stride);
        const uint8_t *cb = frame->data[1], *cr = frame->data[2];
        // Rounded up, so an odd width of 5 still gets three chroma pairs.
        const int cw = (w + 1) / 2, ch = (h + 1) / 2;
        for (int y = 0; y < ch; ++y) {
            uint8_t *d = uv + size_t(y) * stride;
            const uint8_t *u = cb + size_t(y) * frame->linesize[1];
            const uint8_t *v = cr + size_t(y) * frame->linesize[2];
            for (int x = 0; x < cw; ++x) {
                d[2 * x] = u[x];
                d[2 * x + 1] = v[x];
            }
        }
        mwvideo::frame_set_size(vf, uint32_t(w), uint32_t(h));
        return vf;
    }
    const AVPixFmtDescriptor *desc = av_pix_fmt_desc_get(AVPixelFormat(frame->format));
    // The conversion below reads CPU memory in little-endian samples with chroma halved both ways;
    // formats that differ are refused.
    if (!desc || desc->nb_components < 3 || desc->log2_chroma_w != 1 ||
        desc->log2_chroma_h != 1 || (desc->flags & (AV_PIX_FMT_FLAG_HWACCEL | AV_PIX_FMT_FLAG_BE)))
        return nullptr;
    const int depth = desc->comp[0].depth;
    if (depth < 8 || depth > 16) return nullptr;
    mwvideo::FrameLayout layout;
    layout.width = uint32_t(w);
    layout.height = uint32_t(h);
    layout.coded_width = uint32_t((w + 1) & ~1);
    layout.coded_height = uint32_t((h + 1) & ~1);
    layout.stride = align64(layout.coded_width);
    layout.chroma_stride = 0;
    mw_vframe *vf = mwvideo::pool_take(st.pool, layout);
    if (!vf) return nullptr;
    const int shift = depth - 8;
    auto sample = [&](int plane, size_t x, size_t y) -> unsigned {
        const uint8_t *row = frame->data[plane] + y * size_t(frame->linesize[plane]);
        if (depth == 8) return row[x];
        uint16_t v;
        std::memcpy(&v, row + 2 * x, 2);
        // Adds half a step before the shift to round to nearest. For 10 bits the shift is 2: 513
        // becomes 515 >> 2 = 128, while 1023 would become 256 and is held at 255. The 8-bit case
        // has returned earlier, so shift is at least 1 here.
        const unsigned r = (unsigned(v) + (1u << (shift - 1))) >> shift;
        return r > 255 ? 255 : r;
    };
    size_t stride = 0;
    uint8_t *luma = mw_vframe_plane(vf, 0, &stride);
    uint8_t *uv = mw_vframe_plane(vf, 1, &stride);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            luma[size_t(y) * stride + size_t(x)] = uint8_t(sample(0, x0 + size_t(x), y0 + size_t(y)));
    // Cb and Cr in the same plane are alternating samples, so the column index is doubled;
    // otherwise each has a plane of its own.
    const bool nv = desc->comp[1].plane == desc->comp[2].plane; // semi-planar source
    for (int y = 0; y < (h + 1) / 2; ++y)
        for (int x = 0; x < (w + 1) / 2; ++x) {
            const size_t sx = x0 / 2 + size_t(x), sy = y0 / 2 + size_t(y);
            uint8_t *d = uv + size_t(y) * stride + 2 * size_t(x);
            if (nv) {
                d[0] = uint8_t(sample(1, 2 * sx, sy));
                d[1] = uint8_t(sample(1, 2 * sx + 1, sy));
            } else {
                d[0] = uint8_t(sample(1, sx, sy));
                d[1] = uint8_t(sample(2, sx, sy));
            }
        }
    return vf;
}

// Decodes one sample: returns the status and, on success, the picture (or null: dropped).
int decode(State &st, Job &job, mw_vframe **out) {
    *out = nullptr;
    if (!job.slice) return 0; // nothing to show (SEI, delimiters): dropped, not an error
    // Refused before the decoder sees it, since it would predict from pictures that are missing or
    // damaged.
    if (st.need_key && !job.key) return AVERROR_INVALIDDATA;
    AVPacket *pkt = av_packet_alloc();
    AVFrame *frame = av_frame_alloc();
    if (!pkt || !frame) {
        av_packet_free(&pkt);
        av_frame_free(&frame);
        return AVERROR(ENOMEM);
    }
    // The packet only borrows the job's bytes. With no buffer reference set, libavcodec makes its
    // own copy if it needs one, and freeing the packet leaves the job alone.
    pkt->data = job.bytes.data();
    pkt->size = int(job.length);
    int rc = avcodec_send_packet(st.avctx, pkt);
    av_packet_free(&pkt);
    mw_vframe *picture = nullptr;
    while (rc >= 0) {
        const int got = avcodec_receive_frame(st.avctx, frame);
        if (got == AVERROR(EAGAIN) || got == AVERROR_EOF) break;
        if (got < 0) {
            rc = got;
            break;
        }
        // Only the newest picture of a sample is handed on; one received before it is released
        // here.
        mw_vframe_release(picture);
        picture = nullptr;
        if (frame->decode_error_flags || (frame->flags & AV_FRAME_FLAG_CORRUPT)) {
            rc = AVERROR_INVALIDDATA; // a damaged picture is never shown
        } else {
            picture = to_nv12(st, frame, own_frame(frame) != nullptr);
            if (!picture) rc = AVERROR(ENOMEM);
        }
        av_frame_unref(frame);
    }
    av_frame_free(&frame);
    // Flushing drops the decoder's references and need_key then holds back samples until a key
    // unit arrives. A picture received before the error is given up as well.
    if (rc < 0) {
        mw_vframe_release(picture);
        st.need_key = true;
        avcodec_flush_buffers(st.avctx);
        return rc;
    }
    // Cleared only after the whole key sample decoded without an error.
    if (job.key) st.need_key = false;
    *out = picture;
    return 0;
}

// The shared pointer is taken by value, so the State stays valid for as long as this thread runs.
void worker(std::shared_ptr<State> st) {
    for (;;) {
        Job job;
        {
            std::unique_lock<std::mutex> lock(st->m);
            // stop is tested apart from paused, so a paused session can still be destroyed.
            st->cv.wait(lock, [&] { return st->stop || (!st->paused && !st->jobs.empty()); });
            if (st->stop) break;
            job = std::move(st->jobs.front());
            st->jobs.pop_front();
        }
        mw_vframe *picture = nullptr;
        const int status = decode(*st, job, &picture);
        // Held across the output call, so once destroy has taken this lock and set cancelled, no
        // output is running and none will start.
        std::lock_guard<std::timed_mutex> out(st->output_lock);
        if (st->cancelled) {
            mw_vframe_release(picture);
            // cancelled is set only after stop, so the next pass leaves the loop.
            continue;
        }
        // The worker does not release the picture afterwards: its reference passes to the output
        // function. A status of 0 can come with a null picture.
        st->output(st->ctx, job.ref, status, picture);
    }
    std::lock_guard<std::mutex> lock(st->m);
    st->finished = true;
    st->cv.notify_all();
}

} // namespace

struct mw_video_session {
    std::shared_ptr<State> state;
    std::thread thread;
    int threads = 1;
};

mw_video_session *mw_video_session_create(const mw_video_session_config *config,
                                          mw_video_output_fn output, void *ctx, int *error) {
    auto fail = [&](int code) -> mw_video_session * {
        if (error) *error = code;
        return nullptr;
    };
    if (!config || !output) return fail(AVERROR(EINVAL));
    const AVCodecID id = config->codec == MW_VIDEO_HEVC ? AV_CODEC_ID_HEVC : AV_CODEC_ID_H264;
    const AVCodec *codec = avcodec_find_decoder(id);
    if (!codec) return fail(AVERROR_DECODER_NOT_FOUND);
    // libavcodec's own messages stay off: the receiver logs what failed in its own lines.
    static std::once_flag quiet;
    std::call_once(quiet, [] { av_log_set_level(AV_LOG_QUIET); });
    // Until the thread starts, this pointer is the main owner: an early return drops it, and
    // ~State frees the context.
    auto st = std::make_shared<State>();
    st->codec = config->codec;
    st->output = output;
    st->ctx = ctx;
    st->avctx = avcodec_alloc_context3(codec);
    if (!st->avctx) return fail(AVERROR(ENOMEM));
    AVCodecContext *c = st->avctx;
    int threads = config->threads;
    // hardware_concurrency may answer 0 when the count is unknown; the clamp makes that 1, and 32
    // becomes 8.
    if (threads <= 0) threads = std::clamp(int(std::thread::hardware_concurrency()), 1, 8);
    c->thread_count = threads;
    // Frame threading would hold pictures back by several frames; slice threading works within one
    // picture and adds no such delay.
    c->thread_type = FF_THREAD_SLICE;
    c->flags |= AV_CODEC_FLAG_LOW_DELAY;
    // Asks the decoder to report errors it might otherwise pass over, which sends decode() down
    // its flush and wait-for-key path.
    c->err_recognition |= AV_EF_EXPLODE;
    c->opaque = st.get();
    c->get_buffer2 = get_buffer;
    // Leaves the crop fields and the plane pointers as they are, because to_nv12 does the cropping
    // itself.
    c->apply_cropping = 0;
    if (config->parameter_sets && config->parameter_sets_length) {
        const size_t n = config->parameter_sets_length;
        // The context takes ownership and frees this with av_free, so it must come from
        // libavutil's allocator. The padding must be zero.
        c->extradata = static_cast<uint8_t *>(av_mallocz(n + AV_INPUT_BUFFER_PADDING_SIZE));
        if (!c->extradata) return fail(AVERROR(ENOMEM));
        std::memcpy(c->extradata, config->parameter_sets, n);
        c->extradata_size = int(n);
    }
    const int rc = avcodec_open2(c, codec, nullptr);
    if (rc < 0) return fail(rc);
    auto *s = new (std::nothrow) mw_video_session;
    if (!s) return fail(AVERROR(ENOMEM));
    s->state = st;
    s->threads = threads;
    try {
        s->thread = std::thread(worker, st);
    } catch (...) {
        delete s;
        return fail(AVERROR(EAGAIN));
    }
    return s;
}

int mw_video_session_submit(mw_video_session *session, const uint8_t *sample, size_t length,
                            uint64_t ref) {
    // The packet size is an int, hence the upper limit on the length.
    if (!session || mw_nal_check(sample, length) != 0 || length > size_t(INT32_MAX)) return -1;
    Job job;
    try {
        job.bytes.assign(length + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    } catch (...) {
        return -1;
    }
    std::memcpy(job.bytes.data(), sample, length);
    job.length = length;
    job.ref = ref;
    const mw_video_codec codec = session->state->codec;
    // Must run on the original sample, because the conversion below replaces the lengths this walk
    // depends on. Answering false keeps the walk going to the last unit.
    mw_nal_each(sample, length, [&](const uint8_t *unit, size_t n) {
        const int type = mw_nal_type(codec, unit, n);
        job.slice = job.slice || mw_nal_is_slice(codec, type);
        job.key = job.key || mw_nal_is_key(codec, type);
        return false;
    });
    mw_nal_to_annexb(job.bytes.data(), length);
    std::lock_guard<std::mutex> lock(session->state->m);
    session->state->jobs.push_back(std::move(job));
    // The worker and a waiting destroy share this condition variable, so all waiters are woken.
    session->state->cv.notify_all();
    return 0;
}

int mw_video_session_destroy(mw_video_session *session, int64_t timeout_ms) {
    if (!session) return 0;
    auto st = session->state;
    bool ended;
    {
        std::unique_lock<std::mutex> lock(st->m);
        st->stop = true;
        // Samples not yet started are dropped without an output call.
        st->jobs.clear();
        st->cv.notify_all();
        ended = st->cv.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                                [&] { return st->finished; });
    }
    int rc = 0;
    if (ended) {
        session->thread.join();
    } else {
        // The worker is stuck inside the decoder or an output: it keeps its own state and
        // ends on its own; it must not call the output any more.
        if (st->output_lock.try_lock_for(std::chrono::milliseconds(timeout_ms))) {
            st->cancelled = true;
            st->output_lock.unlock();
        } else {
            // The output may still be running with its ctx, so on -2 the caller must keep both
            // valid. On -1 the worker is late too, but will not call the output again.
            rc = -2;
        }
        session->thread.detach();
        if (rc == 0) rc = -1;
    }
    // The thread has been joined or detached by now; destroying a joinable std::thread would end
    // the program.
    delete session;
    return rc;
}

int mw_video_session_threads(const mw_video_session *session) {
    return session ? session->threads : 0;
}

void mw_video_session_pause(mw_video_session *session, bool paused) {
    if (!session) return;
    std::lock_guard<std::mutex> lock(session->state->m);
    // Holds back only the next job. One already being decoded still finishes and reaches the
    // output, and submit keeps queueing meanwhile.
    session->state->paused = paused;
    session->state->cv.notify_all();
}
