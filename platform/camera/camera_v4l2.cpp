// V4L2 capture nodes: the driver's own buffers mapped into this process, streamed and given back
// one by one.
#include "platform/camera/camera.h"
#include "platform/camera/camera_stream.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <linux/videodev2.h>
#include <memory>
#include <poll.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kBuffers = 4;
constexpr uint32_t kMaxSide = 8192;
constexpr int kMaxNodes = 64;

const char *root_of(void *ctx) {
    return ctx ? static_cast<const char *>(ctx) : "/dev";
}

int xioctl(int fd, unsigned long request, void *arg) {
    int rc;
    // A signal can interrupt the call before it is done; retrying means callers see other errors
    // only.
    do {
        rc = ioctl(fd, request, arg);
    } while (rc < 0 && errno == EINTR);
    return rc;
}

// Closes the descriptor at the end of its scope. Copying is deleted because two owners would close
// the same number twice.
struct Fd {
    int fd = -1;
    explicit Fd(int f) : fd(f) {}
    ~Fd() {
        if (fd >= 0) close(fd);
    }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
};

int open_node(const char *path) {
    // take depends on O_NONBLOCK: emptying the driver's queue ends with EAGAIN instead of
    // blocking. O_CLOEXEC keeps the descriptor out of programs started by exec.
    return open(path, O_RDWR | O_NONBLOCK | O_CLOEXEC);
}

// A node that captures video and streams: its card name.
bool is_capture(int fd, char *name, size_t size) {
    v4l2_capability cap{};
    if (xioctl(fd, VIDIOC_QUERYCAP, &cap) != 0) return false;
    // `capabilities` describes the whole device, `device_caps` the node that was opened. Using the
    // second where it exists keeps out sibling nodes, such as those carrying metadata.
    const uint32_t caps =
        (cap.capabilities & V4L2_CAP_DEVICE_CAPS) ? cap.device_caps : cap.capabilities;
    if (!(caps & V4L2_CAP_VIDEO_CAPTURE) || !(caps & V4L2_CAP_STREAMING)) return false;
    if (name)
        snprintf(name, size, "%.*s", int(sizeof cap.card), reinterpret_cast<char *>(cap.card));
    return true;
}

// The "video<N>" entries under the root that are character devices, in name order.
std::vector<std::string> nodes(const char *root) {
    std::vector<std::string> out;
    DIR *d = opendir(root);
    if (!d) return out;
    while (dirent *e = readdir(d)) {
        if (strncmp(e->d_name, "video", 5) != 0) continue;
        std::string path = std::string(root) + "/" + e->d_name;
        struct stat st;
        // stat follows symbolic links, so a link to a character device counts too.
        if (stat(path.c_str(), &st) != 0 || !S_ISCHR(st.st_mode)) continue;
        out.push_back(path);
        if (out.size() >= kMaxNodes) break;
    }
    closedir(d);
    // strverscmp compares digit runs as numbers, which puts video2 before video10.
    std::sort(out.begin(), out.end(), [](const std::string &a, const std::string &b) {
        return strverscmp(a.c_str(), b.c_str()) < 0;
    });
    return out;
}

int v4l2_list(void *ctx, mw_camera_device *out, int max) {
    int n = 0;
    for (const std::string &path : nodes(root_of(ctx))) {
        if (n >= max) break;
        Fd fd(open_node(path.c_str()));
        if (fd.fd < 0) continue;
        mw_camera_device dev{};
        // Nodes that fail to open or do not capture are passed over, so n counts only the entries
        // written.
        if (!is_capture(fd.fd, dev.name, sizeof dev.name)) continue;
        snprintf(dev.path, sizeof dev.path, "%s", path.c_str());
        out[n++] = dev;
    }
    return n;
}

mw_camera_access v4l2_access(void *ctx) {
    bool refused = false;
    for (const std::string &path : nodes(root_of(ctx))) {
        Fd fd(open_node(path.c_str()));
        if (fd.fd < 0) {
            // A node this user may not open is taken for a camera: nothing more can be known.
            if (errno == EACCES || errno == EPERM) refused = true;
            continue;
        }
        // One usable node decides the answer: with video0 refused and video1 capturing, access is
        // allowed.
        if (is_capture(fd.fd, nullptr, 0)) return MW_CAMERA_ACCESS_ALLOWED;
    }
    return refused ? MW_CAMERA_ACCESS_REFUSED : MW_CAMERA_ACCESS_NONE;
}

// Both JPEG codes map to one format. 0 marks a pixel format that v4l2_modes skips.
int format_of(uint32_t fourcc) {
    if (fourcc == V4L2_PIX_FMT_YUYV) return MW_CAMERA_YUYV;
    if (fourcc == V4L2_PIX_FMT_MJPEG || fourcc == V4L2_PIX_FMT_JPEG) return MW_CAMERA_MJPEG;
    return 0;
}

uint32_t fourcc_of(int format) {
    return format == MW_CAMERA_YUYV ? V4L2_PIX_FMT_YUYV : V4L2_PIX_FMT_MJPEG;
}

void add(std::vector<mw_camera_mode> &out, int format, uint32_t w, uint32_t h, uint32_t num,
         uint32_t den) {
    // Keeps out sizes the backend does not take and intervals that give no rate.
    if (w == 0 || h == 0 || w > kMaxSide || h > kMaxSide || num == 0 || den == 0) return;
    out.push_back(mw_camera_mode{format, w, h, num, den});
}

void intervals(int fd, uint32_t fourcc, int format, uint32_t w, uint32_t h,
               std::vector<mw_camera_mode> &out) {
    v4l2_frmivalenum iv{};
    iv.pixel_format = fourcc;
    iv.width = w;
    iv.height = h;
    // The driver ends the list with an error; the cap of 32 ends it for a driver that never does.
    for (iv.index = 0; iv.index < 32 && xioctl(fd, VIDIOC_ENUM_FRAMEINTERVALS, &iv) == 0;
         ++iv.index) {
        if (iv.type == V4L2_FRMIVAL_TYPE_DISCRETE) {
            add(out, format, w, h, iv.discrete.numerator, iv.discrete.denominator);
            continue;
        }
        // A range: its shortest interval, and 1/30 s when the range holds it.
        add(out, format, w, h, iv.stepwise.min.numerator, iv.stepwise.min.denominator);
        const auto &lo = iv.stepwise.min, &hi = iv.stepwise.max;
        // Compares fractions by cross-multiplying, in 64 bits so the product cannot overflow. A
        // range from 1/60 s to 1/5 s passes, since 30 <= 60 and 30 >= 5.
        if (uint64_t(lo.numerator) * 30 <= lo.denominator &&
            uint64_t(hi.numerator) * 30 >= hi.denominator)
            add(out, format, w, h, 1, 30);
        // A range is described whole by its first entry, so there is nothing further to ask for.
        break;
    }
}

int v4l2_modes(void *, const char *path, mw_camera_mode *out, int max) {
    Fd fd(open_node(path));
    if (fd.fd < 0 || !is_capture(fd.fd, nullptr, 0)) return -1;
    std::vector<mw_camera_mode> all;
    v4l2_fmtdesc desc{};
    desc.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    for (desc.index = 0; desc.index < 64 && xioctl(fd.fd, VIDIOC_ENUM_FMT, &desc) == 0;
         ++desc.index) {
        const int format = format_of(desc.pixelformat);
        if (!format) continue;
        v4l2_frmsizeenum fs{};
        fs.pixel_format = desc.pixelformat;
        for (fs.index = 0; fs.index < 64 && xioctl(fd.fd, VIDIOC_ENUM_FRAMESIZES, &fs) == 0;
             ++fs.index) {
            if (fs.type == V4L2_FRMSIZE_TYPE_DISCRETE) {
                intervals(fd.fd, desc.pixelformat, format, fs.discrete.width, fs.discrete.height,
                          all);
                continue;
            }
            // A range of sizes: the usual ones inside it, and its largest.
            const auto &s = fs.stepwise;
            // A range from 160 x 120 to 1280 x 960 yields 640 x 480 and 1280 x 720 here, then 1280
            // x 960 below.
            const uint32_t usual[][2] = {{640, 480}, {1280, 720}, {1920, 1080}};
            for (const auto &u : usual)
                if (u[0] >= s.min_width && u[0] <= s.max_width && u[1] >= s.min_height &&
                    u[1] <= s.max_height)
                    intervals(fd.fd, desc.pixelformat, format, u[0], u[1], all);
            intervals(fd.fd, desc.pixelformat, format, s.max_width, s.max_height, all);
            break;
        }
    }
    // Modes beyond max are left out, and the count covers just those copied.
    int n = 0;
    for (const mw_camera_mode &m : all)
        if (n < max) out[n++] = m;
    return n;
}

// Owns the descriptor and the mapped buffers. The starting values mean "not acquired", so
// grabber_destroy can also clean up after a start that failed halfway.
struct Grabber {
    int fd = -1;
    struct Map {
        void *at = MAP_FAILED;
        size_t length = 0;
    } maps[kBuffers];
    int count = 0;
    // Index of the buffer lent to the stream, -1 while there is none.
    int held = -1;
    size_t stride = 0;
    bool streaming = false;
};

void grabber_destroy(void *g) {
    auto *gr = static_cast<Grabber *>(g);
    // Streaming stops before the buffers are unmapped, and the descriptor the ioctl needs is
    // closed last.
    if (gr->streaming) {
        int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        xioctl(gr->fd, VIDIOC_STREAMOFF, &type);
    }
    for (auto &m : gr->maps)
        if (m.at != MAP_FAILED) munmap(m.at, m.length);
    if (gr->fd >= 0) close(gr->fd);
    delete gr;
}

// Hands a buffer back to the driver, which may write into it from then on, so its bytes must no
// longer be read.
bool requeue(Grabber *g, uint32_t index) {
    v4l2_buffer b{};
    b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    b.memory = V4L2_MEMORY_MMAP;
    b.index = index;
    return xioctl(g->fd, VIDIOC_QBUF, &b) == 0;
}

int grabber_take(void *g, mw_camera_raw *raw, int timeout_ms) {
    auto *gr = static_cast<Grabber *>(g);
    pollfd p{gr->fd, POLLIN, 0};
    const int rc = poll(&p, 1, timeout_ms);
    // An interrupted wait counts as "none yet", which brings the stream thread back to its stop
    // check.
    if (rc < 0) return errno == EINTR ? 0 : -1;
    if (rc == 0) return 0;
    if (p.revents & (POLLERR | POLLHUP | POLLNVAL)) return -1;
    // Every picture waiting is taken; all but the newest go straight back to the driver.
    v4l2_buffer newest{};
    bool have = false;
    for (;;) {
        v4l2_buffer b{};
        b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        b.memory = V4L2_MEMORY_MMAP;
        // Loops until EAGAIN says the queue is empty. On another error the picture kept so far is
        // given back before the failure is reported.
        if (xioctl(gr->fd, VIDIOC_DQBUF, &b) != 0) {
            if (errno == EAGAIN) break;
            if (have) requeue(gr, newest.index);
            return -1;
        }
        // The index and length come from the driver and are checked before they select a mapping
        // and set how many bytes are read.
        if (b.index >= uint32_t(gr->count) || (b.flags & V4L2_BUF_FLAG_ERROR) || b.bytesused == 0 ||
            b.bytesused > gr->maps[b.index].length) {
            // A damaged picture's buffer goes back so the driver does not run out. An index out of
            // range names no buffer of ours, so there is none to return.
            if (b.index < uint32_t(gr->count) && !requeue(gr, b.index)) return -1;
            continue;
        }
        // With buffers 0, 1 and 2 waiting, 0 is given back when 1 arrives and 1 when 2 arrives,
        // leaving 2 to be lent.
        if (have && !requeue(gr, newest.index)) return -1;
        newest = b;
        have = true;
    }
    if (!have) return 0;
    gr->held = int(newest.index);
    raw->bytes = static_cast<const uint8_t *>(gr->maps[newest.index].at);
    raw->size = newest.bytesused;
    raw->stride = gr->stride;
    raw->time_ns = 0;
    // Other clocks cannot be compared with the monotonic one, so 0 stays and the stream thread
    // stamps the frame itself. A stamp of 5 s and 250000 µs becomes 5250000000 ns.
    if ((newest.flags & V4L2_BUF_FLAG_TIMESTAMP_MASK) == V4L2_BUF_FLAG_TIMESTAMP_MONOTONIC)
        raw->time_ns = int64_t(newest.timestamp.tv_sec) * 1000000000 +
                       int64_t(newest.timestamp.tv_usec) * 1000;
    return 1;
}

void grabber_put(void *g) {
    auto *gr = static_cast<Grabber *>(g);
    // A failed give-back surfaces as a device error at the next take.
    if (gr->held >= 0) requeue(gr, uint32_t(gr->held));
    // Cleared so that a second put does not queue the same buffer again.
    gr->held = -1;
}

const mw_camera_grabber_ops kGrabber{grabber_take, grabber_put, grabber_destroy};

// Sets the format, then the rate, then maps and queues the buffers, and only then starts
// streaming. The format comes first because buffer sizes depend on it. On false the caller
// destroys g, which releases whatever was acquired.
bool start(Grabber *g, const mw_camera_mode *mode) {
    if (!is_capture(g->fd, nullptr, 0)) return false;
    v4l2_format f{};
    f.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    f.fmt.pix.width = mode->width;
    f.fmt.pix.height = mode->height;
    f.fmt.pix.pixelformat = fourcc_of(mode->format);
    f.fmt.pix.field = V4L2_FIELD_ANY;
    if (xioctl(g->fd, VIDIOC_S_FMT, &f) != 0) return false;
    // The driver may answer with another size or format: then the mode is refused.
    if (f.fmt.pix.width != mode->width || f.fmt.pix.height != mode->height ||
        format_of(f.fmt.pix.pixelformat) != mode->format)
        return false;
    // The driver may pad its rows beyond width x 2. It may also report 0, as for compressed
    // formats, and then tight rows are assumed: 2560 bytes at width 1280.
    g->stride = f.fmt.pix.bytesperline ? f.fmt.pix.bytesperline : size_t(mode->width) * 2;
    v4l2_streamparm parm{};
    parm.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    // The current parameters are read first so that just the interval changes, and only where the
    // driver says it can be set.
    if (xioctl(g->fd, VIDIOC_G_PARM, &parm) == 0 &&
        (parm.parm.capture.capability & V4L2_CAP_TIMEPERFRAME)) {
        parm.parm.capture.timeperframe.numerator = mode->interval_num;
        parm.parm.capture.timeperframe.denominator = mode->interval_den;
        xioctl(g->fd, VIDIOC_S_PARM, &parm); // a rate the driver rounds is still streamed
    }
    v4l2_requestbuffers req{};
    req.count = kBuffers;
    req.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    req.memory = V4L2_MEMORY_MMAP;
    // The driver may grant fewer than asked. Two is the least that lets it fill one while another
    // is lent out.
    if (xioctl(g->fd, VIDIOC_REQBUFS, &req) != 0 || req.count < 2) return false;
    // It may also grant more, so the count is held to the size of `maps`.
    g->count = std::min<int>(int(req.count), kBuffers);
    for (int i = 0; i < g->count; ++i) {
        v4l2_buffer b{};
        b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        b.memory = V4L2_MEMORY_MMAP;
        b.index = uint32_t(i);
        if (xioctl(g->fd, VIDIOC_QUERYBUF, &b) != 0) return false;
        void *at = mmap(nullptr, b.length, PROT_READ | PROT_WRITE, MAP_SHARED, g->fd, b.m.offset);
        if (at == MAP_FAILED) return false;
        // Recorded straight away, so a failure later in the loop still unmaps it.
        g->maps[i] = {at, b.length};
        // Queued before streaming starts, so the driver has buffers to fill from the first picture
        // on.
        if (!requeue(g, uint32_t(i))) return false;
    }
    int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (xioctl(g->fd, VIDIOC_STREAMON, &type) != 0) return false;
    // Set only after success, since grabber_destroy stops the stream on the strength of it.
    g->streaming = true;
    return true;
}

mw_camera *v4l2_open(void *, const char *path, const mw_camera_mode *mode,
                     mw_camera_deliver_fn deliver, void *deliver_ctx) {
    if (!path || !mode || !deliver ||
        (mode->format != MW_CAMERA_YUYV && mode->format != MW_CAMERA_MJPEG))
        return nullptr;
    auto *g = new (std::nothrow) Grabber;
    if (!g) return nullptr;
    g->fd = open_node(path);
    if (g->fd < 0 || !start(g, mode)) {
        // The clean-up makes system calls that can overwrite errno, so the value from before it is
        // put back for the caller.
        const int saved = errno;
        grabber_destroy(g);
        errno = saved;
        return nullptr;
    }
    // The stream destroys g from here on, also if its thread cannot be started.
    return mw_camera_stream_start(&kGrabber, g, mode, deliver, deliver_ctx);
}

} // namespace

mw_camera_backend mw_camera_v4l2(const char *dev_root) {
    // The root travels as a bare pointer that root_of reads at each listing, so the string has to
    // outlive the backend. Null means /dev.
    return mw_camera_backend{const_cast<char *>(dev_root), v4l2_list, v4l2_modes, v4l2_access,
                             v4l2_open};
}
