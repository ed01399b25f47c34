// When a camera's picture counts as taken: the first frame after it held still for a second
// (each channel's mean within 2 codes of where the still run began), no earlier than 2 s after
// the start, and never after 30 s without one.
#pragma once

#include <array>
#include <cstdint>

namespace corvex {

class StillPicture {
  public:
    static constexpr std::int64_t kStillNs = 1'000'000'000;
    static constexpr std::int64_t kEarliestNs = 2'000'000'000;
    static constexpr std::int64_t kGiveUpNs = 30'000'000'000;
    static constexpr double kStillCodes = 2;

    enum class Verdict { wait, take, giveUp };

    explicit StillPicture(std::int64_t startNs) : start_(startNs) {}

    // A frame with these channel means (0…255) arrived at nowNs.
    Verdict frame(std::int64_t nowNs, const std::array<double, 3> &means);
    // Time passed with no frame.
    Verdict tick(std::int64_t nowNs) const;

  private:
    std::int64_t start_;
    bool haveRun_ = false;
    std::int64_t runStart_ = 0;
    std::array<double, 3> runMeans_{};
};

} // namespace corvex
