/*
 * Tracks one still run across frame() calls, while tick() only checks the time limit.
 */
#include "main/calibrationflow/still_picture.h"

#include <cmath>

namespace corvex {

StillPicture::Verdict StillPicture::frame(std::int64_t nowNs, const std::array<double, 3> &means) {
    if (nowNs - start_ >= kGiveUpNs) return Verdict::giveUp;
    bool still = haveRun_;
    // Compared with the run's first frame, not the last one, so slow drift also ends a run: 100,
    // 101.5, 103 restarts at 103.
    for (int c = 0; still && c < 3; ++c)
        still = std::fabs(means[c] - runMeans_[c]) <= kStillCodes;
    if (!still) {
        haveRun_ = true;
        runStart_ = nowNs;
        runMeans_ = means;
        return Verdict::wait;
    }
    if (nowNs - runStart_ >= kStillNs && nowNs - start_ >= kEarliestNs) return Verdict::take;
    return Verdict::wait;
}

StillPicture::Verdict StillPicture::tick(std::int64_t nowNs) const {
    return nowNs - start_ >= kGiveUpNs ? Verdict::giveUp : Verdict::wait;
}

} // namespace corvex
