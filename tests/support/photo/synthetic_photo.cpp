/*
 * Renders a photo of a flat screen as a pinhole camera would take it, together with the exact
 * geometry a detector should recover. The camera sits at the origin looking along +z with y
 * downwards, and the screen is a plane whose height is 1, so distances in the scene are in screen
 * heights. Light is gathered per pixel, blurred, turned into noisy 8-bit codes and finally
 * mirrored or rotated. The random parts derive from the setup's seed, so the same setup repeats
 * the same photo. Projection and its inverse work in the coordinates of the finished, turned
 * photo.
 */
#include "tests/support/photo/synthetic_photo.h"

#include "main/calibration/test_screen.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace mwtest {

namespace {

using Vec = std::array<double, 3>;

Vec add(Vec a, Vec b) {
    return {a[0] + b[0], a[1] + b[1], a[2] + b[2]};
}
Vec sub(Vec a, Vec b) {
    return {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
}
Vec scale(double s, Vec a) {
    return {s * a[0], s * a[1], s * a[2]};
}
double dot(Vec a, Vec b) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}
Vec cross(Vec a, Vec b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

double radians(double degrees) {
    return degrees * std::numbers::pi / 180.0;
}

// Screen axes turned by roll (in the screen's plane), then pitch (about x), then yaw (about y).
Vec orient(Vec v, double yaw, double pitch, double roll) {
    // With y downwards, a roll of 90 degrees takes (1, 0, 0) to (0, 1, 0), a clockwise turn in the
    // picture. A positive pitch moves the lower edge away from the camera, and a positive yaw
    // brings the right edge nearer.
    double c = std::cos(radians(roll));
    double s = std::sin(radians(roll));
    v = {c * v[0] - s * v[1], s * v[0] + c * v[1], v[2]};
    c = std::cos(radians(pitch));
    s = std::sin(radians(pitch));
    v = {v[0], c * v[1] - s * v[2], s * v[1] + c * v[2]};
    c = std::cos(radians(yaw));
    s = std::sin(radians(yaw));
    return {c * v[0] + s * v[2], v[1], -s * v[0] + c * v[2]};
}

// Scrambles 64 bits by steps that can each be undone (an addition, xor-shifts and odd
// multipliers), so different inputs never give the same output.
std::uint64_t mix(std::uint64_t x) {
    x += 0x9e3779b97f4a7c15ULL;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
    return x ^ (x >> 31);
}

// The same seed and lattice point give the same value, with nothing stored. Negative indices are
// fine, as the products wrap in unsigned arithmetic.
double unitHash(std::uint64_t seed, std::int64_t i, std::int64_t j) {
    std::uint64_t h = mix(seed ^ (static_cast<std::uint64_t>(i) * 0x9E3779B185EBCA87ULL) ^
                          (static_cast<std::uint64_t>(j) * 0xC2B2AE3D27D4EB4FULL));
    // The top 53 bits fill a double's precision exactly, giving 0 up to just below 1.
    return static_cast<double>(h >> 11) * 0x1.0p-53;
}

// Smooth value noise in 0 … 1: bilinear between hashed lattice values.
double valueNoise(std::uint64_t seed, double x, double y) {
    // Floor rather than truncation keeps the cells even across zero: -0.3 lies in cell -1 at
    // fraction 0.7.
    double fx = std::floor(x);
    double fy = std::floor(y);
    auto i = static_cast<std::int64_t>(fx);
    auto j = static_cast<std::int64_t>(fy);
    double tx = x - fx;
    double ty = y - fy;
    // Eases the fraction so that the slope is 0 at both ends of a cell, which hides the lattice
    // lines: 0.25 becomes 0.15625, while 0.5 stays 0.5.
    tx = tx * tx * (3 - 2 * tx);
    ty = ty * ty * (3 - 2 * ty);
    double a = unitHash(seed, i, j);
    double b = unitHash(seed, i + 1, j);
    double c = unitHash(seed, i, j + 1);
    double d = unitHash(seed, i + 1, j + 1);
    return (a * (1 - tx) + b * tx) * (1 - ty) + (c * (1 - tx) + d * tx) * ty;
}

// A repeatable generator: the state advances by a fixed odd step and each output is the scrambled
// state.
class Random {
  public:
    explicit Random(std::uint64_t seed) : state_(seed) {}
    double uniform() {
        state_ += 0x9e3779b97f4a7c15ULL;
        // The added half keeps the result above 0, so the logarithm in gaussian() stays finite.
        return (static_cast<double>(mix(state_) >> 11) + 0.5) * 0x1.0p-53;
    }
    double gaussian() {
        // The Box-Muller method makes two independent normal values from two uniform ones; the
        // second waits here for the next call.
        if (hasSpare_) {
            hasSpare_ = false;
            return spare_;
        }
        double r = std::sqrt(-2 * std::log(uniform()));
        // Drawn in a statement of its own, after the radius, so the order of the two draws is
        // fixed and the sequence repeats.
        double a = 2 * std::numbers::pi * uniform();
        spare_ = r * std::sin(a);
        hasSpare_ = true;
        return r * std::cos(a);
    }
    std::uint64_t next() {
        state_ += 0x9e3779b97f4a7c15ULL;
        return mix(state_);
    }

  private:
    std::uint64_t state_;
    double spare_ = 0;
    bool hasSpare_ = false;
};

// Sensor noise needs millions of normal draws a photo; four draws from one table of normal
// samples, picked by one random word, are plenty.
class NoiseSource {
  public:
    explicit NoiseSource(std::uint64_t seed) : random_(seed) {
        // The table gets a seed of its own, so its values do not come from the same sequence as
        // the words that pick from it.
        Random table(seed ^ 0x5851F42D4C957F2DULL);
        for (double &v : table_)
            v = table.gaussian();
    }
    std::array<double, 4> draw() {
        std::uint64_t bits = random_.next();
        // Four separate 16-bit slices use up the 64-bit word, each slice being one index.
        return {table_[bits & mask], table_[(bits >> 16) & mask], table_[(bits >> 32) & mask],
                table_[(bits >> 48) & mask]};
    }

  private:
    // The largest index into the table. It has to be one less than a power of two to work as a bit
    // mask, and the table holds mask + 1 = 65536 values.
    static constexpr std::uint64_t mask = 0xFFFF;
    Random random_;
    std::vector<double> table_ = std::vector<double>(mask + 1);
};

enum class Region { room, bezel, screen };

// A ray that misses the screen's plane keeps these defaults; one that meets it outside the frame
// is also room but carries its real position.
struct Hit {
    Region region = Region::room;
    double su = 0; // screen heights from the screen centre, along right and down
    double sv = 0;
};

// Answers what the camera sees along a ray: which region it meets, where on the screen's plane,
// and the light coming from there. It holds no state that changes after construction.
class Scene {
  public:
    Scene(const PhotoSetup &setup, const SyntheticPhoto::Camera &camera)
        : setup_(setup), camera_(camera) {
        if (setup.content) {
            picture_ = *setup.content;
        } else {
            picture_.height = setup.panelHeight;
            // The width follows from the aspect: 1080 rows at 16:9 give 1920 columns.
            picture_.width = static_cast<std::int64_t>(
                std::llround(setup.aspect * static_cast<double>(setup.panelHeight)));
            picture_.grey = corvex::CalibrationTarget::renderTestScreenPixels(
                picture_.width, picture_.height, setup.level);
        }
        // Has to come after the picture is filled, since the table is computed from its pixels.
        buildDetailTable();
    }

    Hit hit(double x, double y) const {
        Hit h;
        // The ray through image position (x, y), scaled so that its depth component is 1.
        const Vec d = {(x - camera_.cx) / camera_.f, (y - camera_.cy) / camera_.f, 1.0};
        const double nd = dot(camera_.normal, d);
        // A ray almost parallel to the screen's plane has no usable crossing, and the division
        // below would blow up.
        if (std::fabs(nd) < 1e-12) return h;
        const double t = dot(camera_.normal, camera_.centre) / nd;
        // The crossing lies behind the camera. Written as a negation so that a NaN is turned away
        // too.
        if (!(t > 0)) return h;
        const Vec q = sub(scale(t, d), camera_.centre);
        // The two axes are perpendicular and of length 1, so these products are the position on
        // the plane in screen heights.
        h.su = dot(q, camera_.right);
        h.sv = dot(q, camera_.down);
        // At 16:9 the screen reaches from -0.889 to 0.889 across and from -0.5 to 0.5 down.
        const double halfW = setup_.aspect / 2;
        if (std::fabs(h.su) <= halfW && std::fabs(h.sv) <= 0.5) {
            h.region = Region::screen;
        } else if (h.su >= -halfW - setup_.bezelSide && h.su <= halfW + setup_.bezelSide &&
                   h.sv >= -0.5 - setup_.bezelTop && h.sv <= 0.5 + setup_.bezelBottom) {
            h.region = Region::bezel;
        }
        return h;
    }

    // Both coordinates run from 0 to 1 across the screen and go beyond that on the bezel.
    double u(const Hit &h) const { return 0.5 + h.su / setup_.aspect; }
    double v(const Hit &h) const { return 0.5 + h.sv; }

    // Picture column and row as continuous coordinates.
    double column(const Hit &h) const { return u(h) * static_cast<double>(picture_.width); }
    double row(const Hit &h) const { return v(h) * static_cast<double>(picture_.height); }

    double pictureValue(const Hit &h) const {
        // At the right edge u = 1 gives a column equal to the width, one past the last pixel; the
        // clamp brings it back. The row needs the same.
        auto k = std::clamp<std::int64_t>(static_cast<std::int64_t>(std::floor(column(h))), 0,
                                          picture_.width - 1);
        auto j = std::clamp<std::int64_t>(static_cast<std::int64_t>(std::floor(row(h))), 0,
                                          picture_.height - 1);
        return picture_.grey[static_cast<std::size_t>(j * picture_.width + k)] / 255.0;
    }

    // True when the picture holds only one value over the columns c0 … c1 and rows r0 … r1.
    bool pictureEven(double c0, double c1, double r0, double r1) const {
        auto clampC = [&](double c) {
            return std::clamp<std::int64_t>(static_cast<std::int64_t>(std::floor(c)), 0,
                                            picture_.width - 1);
        };
        auto clampR = [&](double r) {
            return std::clamp<std::int64_t>(static_cast<std::int64_t>(std::floor(r)), 0,
                                            picture_.height - 1);
        };
        // The area grows by one pixel on every side, so an edge that only touches the footprint
        // counts as well.
        std::int64_t a = std::max<std::int64_t>(0, clampC(c0) - 1);
        std::int64_t b = std::min(picture_.width - 1, clampC(c1) + 1);
        std::int64_t c = std::max<std::int64_t>(0, clampR(r0) - 1);
        std::int64_t d = std::min(picture_.height - 1, clampR(r1) + 1);
        const std::int64_t w = picture_.width + 1;
        auto at = [&](std::int64_t x, std::int64_t y) {
            return detail_[static_cast<std::size_t>(y * w + x)];
        };
        // A table entry sums the pixels left of x and above y, so the four corners give columns a
        // to b and rows c to d inclusive. With a = 2 and b = 4 the difference covers columns 2, 3
        // and 4.
        return at(b + 1, d + 1) - at(a, d + 1) - at(b + 1, c) + at(a, c) == 0;
    }

    Rgb tint(double u, double v) const {
        if (!setup_.panelTint) return {};
        // The clamp means the tint function is only asked about points on the panel, even for a
        // mean position slightly outside it.
        return setup_.panelTint(std::clamp(u, 0.0, 1.0), std::clamp(v, 0.0, 1.0));
    }

    Rgb glare(const Hit &h) const {
        Rgb out{0, 0, 0};
        for (const LightSpot &s : setup_.glare) {
            // The aspect turns the difference in u into screen heights, so the spot is round on
            // the glass and its radius is in that unit too.
            const double du = (u(h) - s.u) * setup_.aspect;
            const double dv = v(h) - s.v;
            // One radius from the middle the spot keeps exp(-0.5), about 0.61 of its strength.
            const double k = std::exp(-(du * du + dv * dv) / (2 * s.radius * s.radius));
            out.r += k * s.strength.r;
            out.g += k * s.strength.g;
            out.b += k * s.strength.b;
        }
        return out;
    }

    Rgb room(double x, double y) const {
        const std::uint64_t seed = setup_.seed * 7919 + 17;
        // Three layers of noise, from coarse to fine, with weights that add up to 1. So n stays
        // within 0 to 1, and the level within roomLevel times 1 ± roomContrast.
        const double n = 0.55 * valueNoise(seed, x / 97, y / 97) +
                         0.3 * valueNoise(seed + 1, x / 31, y / 31) +
                         0.15 * valueNoise(seed + 2, x / 9, y / 9);
        const double tone = valueNoise(seed + 3, x / 400, y / 400);
        const double level = setup_.roomLevel * (1 + setup_.roomContrast * (2 * n - 1));
        // Red rises while blue falls with the slow tone, from 0.9 to 1.1 and from 1.1 to 0.9,
        // which gives broad warm and cool patches.
        return {level * (0.9 + 0.2 * tone), level, level * (1.1 - 0.2 * tone)};
    }

    Rgb bezel(double x, double y) const {
        const double n = valueNoise(setup_.seed * 31 + 5, x / 60, y / 60);
        // The noise moves the level between 0.85 and 1.15 times the set one, equally in all three
        // channels.
        const double level = setup_.bezelLevel * (0.85 + 0.3 * n);
        return {level, level, level};
    }

  private:
    // Summed-area table of the picture pixels that differ from a neighbour: where it sums to 0
    // a single sample stands for the whole pixel footprint.
    void buildDetailTable() {
        const std::int64_t w = picture_.width;
        const std::int64_t h = picture_.height;
        // The extra row and column of zeros let a lookup start at column or row 0 without a
        // special case.
        detail_.assign(static_cast<std::size_t>((w + 1) * (h + 1)), 0);
        auto grey = [&](std::int64_t x, std::int64_t y) {
            return picture_.grey[static_cast<std::size_t>(y * w + x)];
        };
        for (std::int64_t y = 0; y < h; ++y) {
            std::int32_t rowSum = 0;
            for (std::int64_t x = 0; x < w; ++x) {
                const auto g = grey(x, y);
                // The pixels on both sides of a change are marked. The picture's outer border
                // alone does not count as an edge.
                const bool edge =
                    (x > 0 && grey(x - 1, y) != g) || (x + 1 < w && grey(x + 1, y) != g) ||
                    (y > 0 && grey(x, y - 1) != g) || (y + 1 < h && grey(x, y + 1) != g);
                rowSum += edge ? 1 : 0;
                // The sum of the row above up to this column, plus this row's running count, so
                // the table is built in a single pass.
                detail_[static_cast<std::size_t>((y + 1) * (w + 1) + x + 1)] =
                    detail_[static_cast<std::size_t>(y * (w + 1) + x + 1)] + rowSum;
            }
        }
    }

    // Held by reference, so the setup and the camera must outlive the scene; the picture is a
    // copy.
    const PhotoSetup &setup_;
    const SyntheticPhoto::Camera &camera_;
    GreyPicture picture_;
    std::vector<std::int32_t> detail_;
};

// Samples along each axis, so 16 for a pixel that needs them.
constexpr int superSamples = 4;

// One pass of a 1-D kernel along lines of a plane: `count` lines of `length` samples, sample
// i of line l at l·lineStep + i·sampleStep; the line is extended by repeating its ends.
void blurLines(std::vector<float> &plane, std::int64_t count, std::int64_t length,
               std::int64_t lineStep, std::int64_t sampleStep, const std::vector<float> &kernel) {
    // The kernel needs an odd number of taps, so that it has a middle one.
    const auto radius = static_cast<std::int64_t>(kernel.size() / 2);
    std::vector<float> line(static_cast<std::size_t>(length + 2 * radius));
    for (std::int64_t l = 0; l < count; ++l) {
        float *base = plane.data() + l * lineStep;
        // The line is copied out before anything is written, because the result goes back into the
        // same plane and later sums would otherwise read blurred samples.
        for (std::int64_t i = -radius; i < length + radius; ++i) {
            std::int64_t k = std::clamp<std::int64_t>(i, 0, length - 1);
            line[static_cast<std::size_t>(i + radius)] = base[k * sampleStep];
        }
        const float *k = kernel.data();
        const std::size_t taps = kernel.size();
        for (std::int64_t i = 0; i < length; ++i) {
            // The first tap falls on sample i - radius, which centres the kernel on i. With radius
            // 2 and i = 0 the first two taps read repeats of sample 0.
            const float *src = line.data() + i;
            float acc = 0;
            for (std::size_t t = 0; t < taps; ++t)
                acc += k[t] * src[t];
            base[i * sampleStep] = acc;
        }
    }
}

void gaussianBlur(std::vector<float> &plane, std::int64_t width, std::int64_t height,
                  double sigma) {
    // At so small a sigma the neighbours' weight is at most about exp(-200), so the blur would
    // change nothing. The negated test also stops a NaN.
    if (!(sigma > 0.05)) return;
    // The kernel is cut at three sigmas: a sigma of 1.2 gives radius 4 and 9 taps.
    const auto radius = static_cast<std::int64_t>(std::ceil(3 * sigma));
    std::vector<float> kernel(static_cast<std::size_t>(2 * radius + 1));
    double sum = 0;
    for (std::int64_t i = -radius; i <= radius; ++i) {
        double k = std::exp(-0.5 * static_cast<double>(i * i) / (sigma * sigma));
        kernel[static_cast<std::size_t>(i + radius)] = static_cast<float>(k);
        sum += k;
    }
    // Dividing by the sum makes up for the cut tails, so an even area keeps its level.
    for (float &k : kernel)
        k = static_cast<float>(k / sum);
    // A Gaussian separates into two 1-D passes. In the first, lines are rows, a width apart; in
    // the second they are columns, with samples a width apart.
    blurLines(plane, height, width, width, 1, kernel);
    blurLines(plane, width, height, 1, width, kernel);
}

} // namespace

// Maps a point of a w by h image to its place after the turn; w and h are the size before it.
// Pixel centres lie on whole numbers, hence the mirroring about w - 1 and h - 1. A 4 by 3 image
// turned clockwise is 3 by 4, and its corner (0, 0) goes to (2, 0), the new top right.
PhotoPoint turnPoint(PhotoTurn turn, std::int64_t w, std::int64_t h, PhotoPoint p) {
    const auto right = static_cast<double>(w - 1);
    const auto bottom = static_cast<double>(h - 1);
    switch (turn) {
    case PhotoTurn::mirrorLeftRight:
        return {right - p.x, p.y};
    case PhotoTurn::mirrorTopBottom:
        return {p.x, bottom - p.y};
    case PhotoTurn::halfTurn:
        return {right - p.x, bottom - p.y};
    case PhotoTurn::quarterTurnClockwise:
        return {bottom - p.y, p.x};
    case PhotoTurn::quarterTurnAnticlockwise:
        return {p.y, right - p.x};
    case PhotoTurn::none:
        break;
    }
    return p;
}

PhotoPoint SyntheticPhoto::project(double u, double v) const {
    const Vec p = add(camera.centre, add(scale((u - 0.5) * camera.aspect, camera.right),
                                         scale(v - 0.5, camera.down)));
    // Dividing by the depth p[2] gives the perspective; the point has to lie in front of the
    // camera.
    const PhotoPoint rendered{camera.cx + camera.f * p[0] / p[2],
                              camera.cy + camera.f * p[1] / p[2]};
    return turnPoint(turn, renderedWidth, renderedHeight, rendered);
}

std::optional<PhotoPoint> SyntheticPhoto::screenAt(double x, double y) const {
    // Undo the turn: every turn is its own inverse except the quarter turns, which swap.
    PhotoTurn back = turn;
    if (turn == PhotoTurn::quarterTurnClockwise) back = PhotoTurn::quarterTurnAnticlockwise;
    if (turn == PhotoTurn::quarterTurnAnticlockwise) back = PhotoTurn::quarterTurnClockwise;
    // The size passed is the finished photo's, since turnPoint wants the size of the image it
    // starts from. Undoing the clockwise example there, (2, 0) in a 3 by 4 photo returns to (0,
    // 0).
    const PhotoPoint r = turnPoint(back, width, height, {x, y});
    const Vec d = {(r.x - camera.cx) / camera.f, (r.y - camera.cy) / camera.f, 1.0};
    const double nd = dot(camera.normal, d);
    if (std::fabs(nd) < 1e-12) return std::nullopt;
    const double t = dot(camera.normal, camera.centre) / nd;
    if (!(t > 0)) return std::nullopt;
    const Vec q = sub(scale(t, d), camera.centre);
    // A point beside the screen still gets an answer, outside 0 to 1; only a ray that does not
    // meet the plane in front of the camera gives none.
    return PhotoPoint{0.5 + dot(q, camera.right) / camera.aspect, 0.5 + dot(q, camera.down)};
}

SyntheticPhoto renderPhoto(const PhotoSetup &setup) {
    SyntheticPhoto photo;
    const std::int64_t w = setup.width;
    const std::int64_t h = setup.height;
    photo.renderedWidth = w;
    photo.renderedHeight = h;
    photo.turn = setup.turn;

    SyntheticPhoto::Camera &cam = photo.camera;
    cam.f = setup.focalShare * static_cast<double>(std::max(w, h));
    // The middle of the pixel centres, not of the pixel count: 319.5 for a width of 640.
    cam.cx = static_cast<double>(w - 1) * 0.5;
    cam.cy = static_cast<double>(h - 1) * 0.5;
    cam.aspect = setup.aspect;
    // A height of 1 at this depth covers f / depth pixels. With f = 1000, a share of 0.5 and h =
    // 800 the depth is 2.5 and the screen 400 pixels high, if it is not tilted.
    const double depth = cam.f / (setup.screenShare * static_cast<double>(h));
    const double px = cam.cx + setup.shiftX * static_cast<double>(w);
    const double py = cam.cy + setup.shiftY * static_cast<double>(h);
    // Back along the ray through (px, py), so the screen's centre lands on exactly that image
    // position.
    cam.centre = {depth * (px - cam.cx) / cam.f, depth * (py - cam.cy) / cam.f, depth};
    cam.right = orient({1, 0, 0}, setup.yaw, setup.pitch, setup.roll);
    cam.down = orient({0, 1, 0}, setup.yaw, setup.pitch, setup.roll);
    // For an unturned screen this is (0, 0, 1), pointing away from the camera.
    cam.normal = cross(cam.right, cam.down);

    const Scene scene(setup, cam);

    // Light arriving at each pixel, in units of the panel's full white.
    const auto count = static_cast<std::size_t>(w * h);
    std::array<std::vector<float>, 3> light;
    for (auto &plane : light)
        plane.assign(count, 0.0f);

    auto shadeOne = [&](const Hit &hitAt, double x, double y, const Rgb &screenTint) -> Rgb {
        switch (hitAt.region) {
        case Region::room:
            return scene.room(x, y);
        case Region::bezel: {
            Rgb b = scene.bezel(x, y);
            Rgb g = scene.glare(hitAt);
            return {b.r + g.r, b.g + g.g, b.b + g.b};
        }
        case Region::screen: {
            // The black level is added before the tint, so even a black picture pixel gives off
            // tinted light; glare comes on top, untinted.
            const double value = scene.pictureValue(hitAt) + setup.panelBlack;
            Rgb g = scene.glare(hitAt);
            return {value * screenTint.r + g.r, value * screenTint.g + g.g,
                    value * screenTint.b + g.b};
        }
        }
        return {};
    };

    // Rays are traced at pixel corners, w + 1 to a row. Neighbouring pixels share them, and two
    // rows are enough to work through the image.
    std::vector<Hit> upper(static_cast<std::size_t>(w + 1));
    std::vector<Hit> lower(static_cast<std::size_t>(w + 1));
    for (std::int64_t x = 0; x <= w; ++x) {
        // Pixel x covers x - 0.5 to x + 0.5, so corner x lies half a pixel to its left.
        upper[static_cast<std::size_t>(x)] = scene.hit(static_cast<double>(x) - 0.5, -0.5);
    }
    for (std::int64_t y = 0; y < h; ++y) {
        for (std::int64_t x = 0; x <= w; ++x) {
            lower[static_cast<std::size_t>(x)] =
                scene.hit(static_cast<double>(x) - 0.5, static_cast<double>(y) + 0.5);
        }
        for (std::int64_t x = 0; x < w; ++x) {
            const auto xs = static_cast<std::size_t>(x);
            const std::array<const Hit *, 4> corner = {&upper[xs], &upper[xs + 1], &lower[xs],
                                                       &lower[xs + 1]};
            const auto fx = static_cast<double>(x);
            const auto fy = static_cast<double>(y);
            // The mean of the corners stands for the pixel centre: the mapping is nearly
            // affine over one pixel, and the tint and texture are smooth.
            Hit centre;
            centre.su = 0.25 * (corner[0]->su + corner[1]->su + corner[2]->su + corner[3]->su);
            centre.sv = 0.25 * (corner[0]->sv + corner[1]->sv + corner[2]->sv + corner[3]->sv);
            const Rgb screenTint = scene.tint(scene.u(centre), scene.v(centre));
            bool even = true;
            for (const Hit *c : corner)
                even = even && c->region == corner[0]->region;
            // Room and bezel textures are smooth, so agreeing corners are enough there. Only the
            // screen can hold detail between its corners and needs the picture checked as well.
            if (even && corner[0]->region == Region::screen) {
                double c0 = scene.column(*corner[0]);
                double c1 = c0;
                double r0 = scene.row(*corner[0]);
                double r1 = r0;
                for (const Hit *c : corner) {
                    c0 = std::min(c0, scene.column(*c));
                    c1 = std::max(c1, scene.column(*c));
                    r0 = std::min(r0, scene.row(*c));
                    r1 = std::max(r1, scene.row(*c));
                }
                even = scene.pictureEven(c0, c1, r0, r1);
            }
            Rgb sum{0, 0, 0};
            if (even) {
                Hit at = centre;
                // The averaged hit still has the default region, so it takes the one that all four
                // corners share.
                at.region = corner[0]->region;
                sum = shadeOne(at, fx, fy, screenTint);
            } else {
                for (int j = 0; j < superSamples; ++j) {
                    for (int i = 0; i < superSamples; ++i) {
                        // The samples sit in the middle of four equal strips, at -0.375, -0.125,
                        // 0.125 and 0.375 from the pixel centre.
                        const double sx = fx - 0.5 + (i + 0.5) / superSamples;
                        const double sy = fy - 0.5 + (j + 0.5) / superSamples;
                        // Only the region, the picture value and the glare are taken per sample;
                        // the texture position and the tint stay those of the whole pixel.
                        const Rgb s = shadeOne(scene.hit(sx, sy), fx, fy, screenTint);
                        sum.r += s.r;
                        sum.g += s.g;
                        sum.b += s.b;
                    }
                }
                const double n = superSamples * superSamples;
                sum = {sum.r / n, sum.g / n, sum.b / n};
            }
            const auto at = static_cast<std::size_t>(y * w + x);
            light[0][at] = static_cast<float>(sum.r);
            light[1][at] = static_cast<float>(sum.g);
            light[2][at] = static_cast<float>(sum.b);
        }
        // This row's lower corners are the next row's upper ones. The old upper row is overwritten
        // in full on the next turn.
        std::swap(upper, lower);
    }

    // The blur works on the light, before any noise, so the noise stays independent from pixel to
    // pixel as a sensor's does.
    for (auto &plane : light)
        gaussianBlur(plane, w, h, setup.blur);

    // The camera: exposure, white balance, vignetting, noise and 8-bit codes.
    NoiseSource noise(setup.seed * 0x2545F4914F6CDD1DULL + 3);
    // Filled with 255 so that alpha is opaque; the loop below writes only the three colours.
    std::vector<std::uint8_t> rendered(count * 4, 255);
    // The squared distance from the centre to a corner pixel, where the vignette reaches its full
    // 1 - vignetting.
    const double maxR2 = cam.cx * cam.cx + cam.cy * cam.cy;
    const std::array<double, 3> balance = {setup.whiteBalance.r, setup.whiteBalance.g,
                                           setup.whiteBalance.b};
    for (std::int64_t y = 0; y < h; ++y) {
        for (std::int64_t x = 0; x < w; ++x) {
            const double dx = static_cast<double>(x) - cam.cx;
            const double dy = static_cast<double>(y) - cam.cy;
            const double vignette = 1 - setup.vignetting * (dx * dx + dy * dy) / maxR2;
            const auto at = static_cast<std::size_t>(y * w + x);
            const std::array<double, 4> draws = noise.draw();
            for (std::size_t c = 0; c < 3; ++c) {
                double code = 255.0 * setup.exposure * balance[c] * vignette * light[c][at];
                // Independent noises add as variances, and the shot part grows with the signal.
                // With noise 2, shotNoise 0.05 and code 100 the sigma is sqrt(4 + 5) = 3.
                const double sigma =
                    std::sqrt(setup.noise * setup.noise + setup.shotNoise * std::max(code, 0.0));
                code += sigma * draws[c];
                // Rounds to the nearest code and clips at both ends, so overexposed light stays at
                // 255 instead of wrapping.
                rendered[at * 4 + c] =
                    static_cast<std::uint8_t>(std::clamp(std::floor(code + 0.5), 0.0, 255.0));
            }
        }
    }

    // Turn the finished photo.
    const bool quarter = setup.turn == PhotoTurn::quarterTurnClockwise ||
                         setup.turn == PhotoTurn::quarterTurnAnticlockwise;
    photo.width = quarter ? h : w;
    photo.height = quarter ? w : h;
    if (setup.turn == PhotoTurn::none) {
        photo.rgba = std::move(rendered);
    } else {
        photo.rgba.assign(count * 4, 255);
        for (std::int64_t y = 0; y < h; ++y) {
            for (std::int64_t x = 0; x < w; ++x) {
                // A turn takes whole pixels to whole pixels, one to one, so copying forwards fills
                // every target and leaves no holes.
                const PhotoPoint t =
                    turnPoint(setup.turn, w, h, {static_cast<double>(x), static_cast<double>(y)});
                const auto to =
                    static_cast<std::size_t>(std::llround(t.y) * photo.width + std::llround(t.x));
                const auto from = static_cast<std::size_t>(y * w + x);
                std::copy_n(rendered.begin() + static_cast<std::ptrdiff_t>(from * 4), 4,
                            photo.rgba.begin() + static_cast<std::ptrdiff_t>(to * 4));
            }
        }
    }

    // Truth.
    photo.corners = {photo.project(0, 0), photo.project(1, 0), photo.project(1, 1),
                     photo.project(0, 1)};
    const double centreDistance = std::sqrt(dot(cam.centre, cam.centre));
    // The angle between the screen's normal and the line of sight to its centre, 0 when seen
    // straight on. Rounding can push the ratio just above 1, where acos has no value, hence the
    // min.
    photo.viewAngle =
        std::acos(std::min(1.0, std::fabs(dot(cam.normal, cam.centre)) / centreDistance)) * 180 /
        std::numbers::pi;
    photo.focal = cam.f;
    // Averaging over a pixel's width has a variance of 1/12 and adds to the lens blur, so even a
    // blur of 0 is reported as about 0.29.
    photo.blur = std::sqrt(setup.blur * setup.blur + 1.0 / 12.0);
    auto span = [&](double u0, double v0, double u1, double v1) {
        const PhotoPoint a = photo.project(u0, v0);
        const PhotoPoint b = photo.project(u1, v1);
        return std::hypot(a.x - b.x, a.y - b.y);
    };
    photo.cellPixels = std::numeric_limits<double>::infinity();
    // Measures the four corner cells of a 48 by 27 grid through their centres, across and down,
    // and keeps the shortest. Perspective makes the cells differ in size, so one cell would not
    // do.
    for (const auto &[col, row] : {std::pair{0, 0}, {47, 0}, {0, 26}, {47, 26}}) {
        const double u = (col + 0.5) / 48;
        const double v = (row + 0.5) / 27;
        photo.cellPixels = std::min({photo.cellPixels, span(u - 0.5 / 48, v, u + 0.5 / 48, v),
                                     span(u, v - 0.5 / 27, u, v + 0.5 / 27)});
    }
    return photo;
}

} // namespace mwtest
