/*
 * Computes animated values from time alone and turns property changes into animations. Progress
 * comes from an animation's time span, a timing curve or a spring formula, and interpolate()
 * blends two values by it. Open transactions form a stack per thread, and actionFor() reads the
 * innermost. Each animation it makes shares a counting record with its transaction; the record
 * outlives the scope and runs the transaction's completion once the scope has closed and the count
 * is back to zero.
 */
#include "platform/ui/animation.h"

#include "platform/clock/clock.h"

#include <atomic>
#include <cmath>

namespace mw::ui {
namespace {

std::atomic<const mw_clock *> gMediaClock{nullptr};

double finiteOr(double v, double fallback) {
    return std::isfinite(v) ? v : fallback;
}

// One coordinate of a cubic curve whose end values are 0 and 1: the first end's term vanishes and
// the last is t cubed. a and b are the inner control values.
double bezier(double a, double b, double t) {
    double u = 1 - t;
    return 3 * u * u * t * a + 3 * u * t * t * b + t * t * t;
}

Affine lerpAffine(const Affine &f, const Affine &t, double p) {
    return {lerp(f.a, t.a, p), lerp(f.b, t.b, p),   lerp(f.c, t.c, p),
            lerp(f.d, t.d, p), lerp(f.tx, t.tx, p), lerp(f.ty, t.ty, p)};
}

// One open transaction's settings and the completion it owes.
struct Owed {
    int pending = 0;
    bool committed = false;
    std::function<void()> done;
    // Called both when the scope closes and when an animation ends, since either may come last.
    // The function is moved out and cleared before it runs, so a nested call cannot run it twice.
    void settle() {
        if (committed && pending == 0 && done) {
            auto fn = std::move(done);
            done = nullptr;
            fn();
        }
    }
};

struct TxFrame {
    bool disable = false;
    double duration = 0.25;
    TimingFunction timing = TimingFunction::easeInEaseOut();
    std::shared_ptr<Owed> owed = std::make_shared<Owed>();
};

thread_local std::vector<TxFrame> tTx;

} // namespace

double mediaTime() {
    const mw_clock *c = gMediaClock.load();
    return static_cast<double>(mw_clock_now_ns(c)) / 1e9;
}

void setMediaClock(const mw_clock *source) {
    gMediaClock.store(source);
}

double TimingFunction::value(double x) const {
    return solve(x, 40);
}

double TimingFunction::solve(double x, int steps) const {
    // Written as a negation so that NaN lands here too.
    if (!(x > 0)) return 0;
    if (x >= 1) return 1;
    // Both control points lie on the diagonal, so the x and y polynomials are the same and the
    // curve gives back x.
    if (x1 == y1 && x2 == y2) return x; // linear
    // With x1 and x2 within 0 to 1 the x polynomial does not fall as t grows, so halving keeps the
    // answer between lo and hi. For easeInEaseOut at x = 0.5 it closes in on t = 0.5, where y is
    // 0.5 as well.
    double lo = 0, hi = 1;
    for (int i = 0; i < steps; ++i) {
        double t = (lo + hi) / 2;
        if (x > bezier(x1, x2, t))
            lo = t;
        else
            hi = t;
    }
    return finiteOr(bezier(y1, y2, (lo + hi) / 2), x);
}

AnimValue interpolate(const AnimValue &from, const AnimValue &to, double p) {
    // A progress that is not finite counts as the end. Finite values are not clamped, so a
    // spring's overshoot past 1 carries through.
    p = finiteOr(p, 1);
    if (from.index() != to.index()) return p >= 1 ? to : from;
    // The kinds are equal from here on, so std::get on the other value cannot throw.
    return std::visit(
        [&](const auto &f) -> AnimValue {
            using T = std::decay_t<decltype(f)>;
            const T &t = std::get<T>(to);
            if constexpr (std::is_same_v<T, ColourList> || std::is_same_v<T, NumberList>) {
                if (f.size() != t.size()) return p >= 1 ? t : f;
                T out(f.size());
                // Each element is wrapped as a value of its own, which reuses the single-value
                // branches below.
                for (size_t i = 0; i < f.size(); ++i)
                    out[i] = std::get<typename T::value_type>(
                        interpolate(AnimValue(f[i]), AnimValue(t[i]), p));
                return out;
            } else if constexpr (std::is_same_v<T, double>) {
                return lerp(f, t, p);
            } else if constexpr (std::is_same_v<T, Point>) {
                return lerp(f, t, p);
            } else if constexpr (std::is_same_v<T, Size>) {
                return Size{lerp(f.width, t.width, p), lerp(f.height, t.height, p)};
            } else if constexpr (std::is_same_v<T, Rect>) {
                return Rect::make(lerp(f.minX(), t.minX(), p), lerp(f.minY(), t.minY(), p),
                                  lerp(f.width(), t.width(), p), lerp(f.height(), t.height(), p));
            } else if constexpr (std::is_same_v<T, Colour>) {
                return Colour{lerp(f.r, t.r, p), lerp(f.g, t.g, p), lerp(f.b, t.b, p),
                              lerp(f.a, t.a, p)};
            } else {
                return lerpAffine(f, t, p);
            }
        },
        from);
}

AnimValue addValues(const AnimValue &a, const AnimValue &b) {
    // Values of different kinds cannot be added, so the first is returned unchanged.
    if (a.index() != b.index()) return a;
    return std::visit(
        [&](const auto &x) -> AnimValue {
            using T = std::decay_t<decltype(x)>;
            const T &y = std::get<T>(b);
            if constexpr (std::is_same_v<T, ColourList> || std::is_same_v<T, NumberList>) {
                if (x.size() != y.size()) return x;
                T out(x.size());
                for (size_t i = 0; i < x.size(); ++i)
                    out[i] = std::get<typename T::value_type>(
                        addValues(AnimValue(x[i]), AnimValue(y[i])));
                return out;
            } else if constexpr (std::is_same_v<T, double>) {
                return x + y;
            } else if constexpr (std::is_same_v<T, Point>) {
                return Point{x.x + y.x, x.y + y.y};
            } else if constexpr (std::is_same_v<T, Size>) {
                return Size{x.width + y.width, x.height + y.height};
            } else if constexpr (std::is_same_v<T, Rect>) {
                return Rect::make(x.minX() + y.minX(), x.minY() + y.minY(), x.width() + y.width(),
                                  x.height() + y.height());
            } else if constexpr (std::is_same_v<T, Colour>) {
                return Colour{x.r + y.r, x.g + y.g, x.b + y.b, x.a + y.a};
            } else {
                return y.then(x);
            }
        },
        a);
}

Animation Animation::basic(std::string keyPath, std::optional<AnimValue> from,
                           std::optional<AnimValue> to, double duration) {
    Animation a;
    a.keyPath = std::move(keyPath);
    a.from = std::move(from);
    a.to = std::move(to);
    a.duration = duration;
    return a;
}

Animation Animation::keyframes(std::string keyPath, std::vector<AnimValue> values, double duration,
                               std::vector<double> keyTimes, bool discrete) {
    Animation a;
    a.kind = Kind::keyframe;
    a.keyPath = std::move(keyPath);
    a.values = std::move(values);
    a.keyTimes = std::move(keyTimes);
    a.duration = duration;
    a.discrete = discrete;
    return a;
}

Animation Animation::spring(std::string keyPath, std::optional<AnimValue> from,
                            std::optional<AnimValue> to, double mass, double stiffness,
                            double damping, double initialVelocity) {
    Animation a;
    a.kind = Kind::spring;
    a.keyPath = std::move(keyPath);
    a.from = std::move(from);
    a.to = std::move(to);
    a.mass = mass;
    a.stiffness = stiffness;
    a.damping = damping;
    a.initialVelocity = initialVelocity;
    // Must follow the four spring parameters, as the settling time is computed from them.
    a.duration = a.springSettlingDuration();
    return a;
}

Animation Animation::group(std::vector<Animation> children, double duration) {
    Animation a;
    a.kind = Kind::group;
    a.children = std::move(children);
    a.duration = duration;
    return a;
}

Animation Animation::fade(double duration) {
    Animation a;
    a.kind = Kind::fade;
    a.duration = duration;
    return a;
}

// y is the distance still to go, starting at 1 and, with damping, dying away to 0; the result is 1
// - y. The damping ratio zeta picks one of three solutions. An invalid spring reports 1, as if
// already at its target.
double Animation::springProgress(double t) const {
    if (!(mass > 0) || !(stiffness > 0) || !(damping >= 0) || !std::isfinite(mass) ||
        !std::isfinite(stiffness) || !std::isfinite(damping) || !std::isfinite(t))
        return 1;
    if (t <= 0) return 0;
    double v0 = finiteOr(initialVelocity, 0);
    double w0 = std::sqrt(stiffness / mass);
    // The default spring (mass 1, stiffness 100, damping 10) has w0 = 10 and zeta = 10 / 20 = 0.5,
    // so it swings past its target before it rests.
    double zeta = damping / (2 * std::sqrt(stiffness * mass));
    double y;
    // The narrow band around 1 goes to the critical formula, because the other two divide by a
    // term that shrinks to zero there.
    if (zeta < 1 - 1e-9) {
        double wd = w0 * std::sqrt(1 - zeta * zeta);
        // b makes y start with slope -v0, so a positive initial velocity heads towards the target.
        double b = (zeta * w0 - v0) / wd;
        y = std::exp(-zeta * w0 * t) * (std::cos(wd * t) + b * std::sin(wd * t));
    } else if (zeta <= 1 + 1e-9) {
        y = std::exp(-w0 * t) * (1 + (w0 - v0) * t);
    } else {
        double s = std::sqrt(zeta * zeta - 1);
        double r1 = -w0 * (zeta - s), r2 = -w0 * (zeta + s);
        // The two weights add up to 1, so y starts at 1, and c2 sets the starting slope to -v0.
        double c2 = (-v0 - r1) / (r2 - r1);
        y = (1 - c2) * std::exp(r1 * t) + c2 * std::exp(r2 * t);
    }
    return finiteOr(1 - y, 1);
}

// Samples every millisecond up to the cap and keeps the last time outside the band. Stopping at
// the first sample inside would be wrong, since a swinging spring crosses its target on the way. A
// spring without damping gets the full 60 s.
double Animation::springSettlingDuration() const {
    const double step = 0.001, cap = 60;
    double last = 0;
    for (double t = step; t <= cap; t += step)
        if (std::fabs(1 - springProgress(t)) > 0.001) last = t;
    return std::min(cap, last + step);
}

// The end is exclusive: with begin 2 and duration 0.5, t = 2.1 gives 0.2, while t = 2.5 is already
// past the end. A zero duration is over as soon as it begins. The timing curve is not applied
// here.
std::optional<double> Animation::progressAt(double t) const {
    double local = t - beginTime;
    if (!std::isfinite(local)) return std::nullopt;
    bool backwards = fillMode == FillMode::backwards || fillMode == FillMode::both;
    bool forwards = fillMode == FillMode::forwards || fillMode == FillMode::both;
    if (local < 0) return backwards ? std::optional<double>(0.0) : std::nullopt;
    if (!(duration > 0) || local >= duration)
        return forwards ? std::optional<double>(1.0) : std::nullopt;
    return local / duration;
}

// --- transactions ---

Transaction::Transaction() {
    tTx.emplace_back();
}

Transaction::~Transaction() {
    std::shared_ptr<Owed> owed = tTx.back().owed;
    // The frame goes first, so a completion that runs at once sees the enclosing transaction, or
    // none, as the open one. The local pointer keeps the record alive.
    tTx.pop_back();
    owed->committed = true;
    owed->settle();
}

bool Transaction::isOpen() {
    return !tTx.empty();
}

void Transaction::setDisableActions(bool disable) {
    if (!tTx.empty()) tTx.back().disable = disable;
}

bool Transaction::disableActions() {
    // No open transaction counts as disabled, which is why actionFor() may use the top frame after
    // this check.
    return tTx.empty() || tTx.back().disable;
}

void Transaction::setAnimationDuration(double seconds) {
    // Negative and non-finite durations become 0, for which actionFor() makes no animation.
    if (!tTx.empty()) tTx.back().duration = std::isfinite(seconds) ? std::max(0.0, seconds) : 0;
}

double Transaction::animationDuration() {
    return tTx.empty() ? 0.25 : tTx.back().duration;
}

void Transaction::setTimingFunction(TimingFunction timing) {
    if (!tTx.empty()) tTx.back().timing = timing;
}

TimingFunction Transaction::timingFunction() {
    return tTx.empty() ? TimingFunction::easeInEaseOut() : tTx.back().timing;
}

void Transaction::setCompletion(std::function<void()> completion) {
    if (!tTx.empty()) tTx.back().owed->done = std::move(completion);
}

std::optional<Animation> Transaction::actionFor(const std::string &keyPath, const AnimValue &from,
                                                const AnimValue &to) {
    if (disableActions()) return std::nullopt;
    TxFrame &tx = tTx.back();
    if (!(tx.duration > 0)) return std::nullopt;
    Animation a = Animation::basic(keyPath, from, to, tx.duration);
    a.timing = tx.timing;
    std::shared_ptr<Owed> owed = tx.owed;
    // Counted as soon as it is made, so the caller must see that the animation's completion runs
    // exactly once; otherwise the transaction's own completion is held back for good. The finished
    // flag is ignored, as removal settles the debt too.
    ++owed->pending;
    a.completion = [owed](bool) {
        --owed->pending;
        owed->settle();
    };
    return a;
}

} // namespace mw::ui
