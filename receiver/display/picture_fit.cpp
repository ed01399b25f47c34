#include "receiver/display/picture_fit.h"

#include <algorithm>
#include <cstdint>

namespace {

// The picture scaled to fit w by h: the side that binds is filled, the other rounded.
mw_fit_rect scaled(int64_t pw, int64_t ph, int64_t w, int64_t h) {
    // pw / ph against w / h, in whole numbers.
    if (pw * h >= w * ph) {
        int64_t fh = std::max<int64_t>(1, (ph * w + pw / 2) / pw);
        return {0, 0, int(w), int(std::min(fh, h))};
    }
    int64_t fw = std::max<int64_t>(1, (pw * h + ph / 2) / ph);
    return {0, 0, int(std::min(fw, w)), int(h)};
}

} // namespace

mw_fit_rect mw_picture_fit(int picture_w, int picture_h, int out_w, int out_h) {
    if (out_w <= 0 || out_h <= 0) return {0, 0, std::max(out_w, 0), std::max(out_h, 0)};
    if (picture_w <= 0 || picture_h <= 0) return {0, 0, out_w, out_h};
    mw_fit_rect r = scaled(picture_w, picture_h, out_w, out_h);
    r.x = (out_w - r.w) / 2;
    r.y = (out_h - r.h) / 2;
    return r;
}

mw_fit_rect mw_picture_window_size(int picture_w, int picture_h, int room_w, int room_h) {
    if (picture_w <= 0 || picture_h <= 0) return {0, 0, 0, 0};
    if (room_w <= 0 || room_h <= 0 || (picture_w <= room_w && picture_h <= room_h))
        return {0, 0, picture_w, picture_h};
    return scaled(picture_w, picture_h, room_w, room_h);
}
