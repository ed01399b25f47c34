// Photos from a camera held by the user (a phone working as a webcam shows up as one): the
// capture devices by name, and one capture that streams a chosen device at its largest MJPEG
// size (else YUYV) and takes the first frame after the picture held still (still_picture.h),
// scaled to at most 2000 px. Results reach onImage or onFailure on the main queue, once per
// start: nothing within 30 s, a device error or a device that cannot be opened is a failure.
#pragma once

#include "platform/camera/camera.h"
#include "platform/dispatch/main_queue.h"
#include "platform/imageio/imageio.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace corvex {

class CameraCapture {
  public:
    struct Device {
        std::string path;
        std::string name;
    };

    // The backend table is copied; what it points at must outlive the capture.
    CameraCapture(mw_camera_backend backend, mw_main_queue *mainQueue);
    ~CameraCapture();
    CameraCapture(const CameraCapture &) = delete;
    CameraCapture &operator=(const CameraCapture &) = delete;

    std::vector<Device> devices() const;

    // Stops a capture under way and starts one on the device; its photo is taken no earlier
    // than 2 s from now on the main queue's clock.
    void start(const std::string &devicePath);
    void stop();
    bool running() const;

    std::function<void(mw::imageio::Image)> onImage = [](mw::imageio::Image) {};
    std::function<void()> onFailure = [] {};

    // Frames the main thread has judged since the capture was made (tests wait on it).
    std::uint64_t framesJudged() const { return judged_; }

    struct Shared;

  private:
    static void deliver(void *ctx, mw_camera_frame *frame);
    void judge(Shared &shared);
    void finish(bool taken, mw::imageio::Image image);

    mw_camera_backend backend_;
    mw_main_queue *queue_;
    std::shared_ptr<Shared> shared_;
    std::uint64_t judged_ = 0;
};

} // namespace corvex
