#include "main/calibrationflow/photo_arrival.h"

namespace corvex {

std::unique_ptr<PhotoArrival>
PhotoArrival::make(std::int64_t, std::function<void(std::filesystem::path)>, Environment) {
    return nullptr;
}
PhotoArrival::~PhotoArrival() {
    stop();
}
void PhotoArrival::stop() {
    running_ = false;
}
void PhotoArrival::handleEvents() {}
void PhotoArrival::touchDownloadsFolder() {}
std::optional<std::vector<PhotoArrival::Entry>>
PhotoArrival::listFolder(const std::filesystem::path &) {
    return std::nullopt;
}
void PhotoArrival::scheduleTimer() {}
void PhotoArrival::drainEvents() {}
void PhotoArrival::scan() {}

} // namespace corvex
