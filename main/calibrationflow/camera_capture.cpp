#include "main/calibrationflow/camera_capture.h"

namespace corvex {

struct CameraCapture::Shared {};

CameraCapture::CameraCapture(mw_camera_backend backend, mw_main_queue *mainQueue)
    : backend_(backend), queue_(mainQueue) {}
CameraCapture::~CameraCapture() {
    stop();
}
std::vector<CameraCapture::Device> CameraCapture::devices() const {
    return {};
}
void CameraCapture::start(const std::string &) {}
void CameraCapture::stop() {}
bool CameraCapture::running() const {
    return false;
}

} // namespace corvex
