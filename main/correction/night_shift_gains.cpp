/*
 * Converts a warmth strength into a colour temperature, then a chromaticity, then linear channel
 * gains scaled so that the largest is 1. A status bundles one reading with the values derived from
 * it, so callers can compare readings without repeating the conversion.
 */
#include "main/correction/night_shift_gains.h"

#include <algorithm>
#include <cmath>

namespace corvex {

namespace {

constexpr double kNeutralKelvin = 6500;
constexpr double kWarmestKelvin = 3000;

// Interpolates reciprocals: strength 0.5 gives about 4105 K, not the plain mean of 4750 K.
double kelvinForStrength(double s) {
    return 1 / (s / kWarmestKelvin + (1 - s) / kNeutralKelvin);
}

} // namespace

NightShiftGains NightShiftGains::forStrength(double s) {
    // An infinite strength counts as none, not as full. Zero returns exact ones without going
    // through the curve.
    if (!std::isfinite(s) || s <= 0) return identity();
    s = std::min(s, 1.0);
    double t = kelvinForStrength(s);

    double x;
    if (t <= 4000) {
        x = -0.2661239e9 / (t * t * t) - 0.2343589e6 / (t * t) + 0.8776956e3 / t + 0.179910;
    } else {
        x = -3.0258469e9 / (t * t * t) + 2.1070379e6 / (t * t) + 0.2226347e3 / t + 0.240390;
    }
    double y;
    if (t <= 4000) {
        y = -0.9549476 * x * x * x - 1.37418593 * x * x + 2.09137015 * x - 0.16748867;
    } else {
        y = 3.0817580 * x * x * x - 5.87338670 * x * x + 3.75112997 * x - 0.37001483;
    }

    // Chromaticity carries no brightness, so luminance is fixed at 1; the division by the largest
    // channel below removes that scale again.
    double bigX = x / y;
    double bigY = 1;
    double bigZ = (1 - x - y) / y;

    double r = 2.4934969119 * bigX - 0.9313836179 * bigY - 0.4027107845 * bigZ;
    double g = -0.8294889696 * bigX + 1.7626640603 * bigY + 0.0236246858 * bigZ;
    double b = 0.0358458302 * bigX - 0.0761723893 * bigY + 0.956884524 * bigZ;

    double m = std::max({r, g, b});
    auto part = [m](double v) { return std::max(v / m, 0.0); };
    return {part(r), part(g), part(b)};
}

NightShiftStatus::NightShiftStatus(bool enabled, double strength) : enabled(enabled) {
    double s = std::isfinite(strength) ? std::clamp(strength, 0.0, 1.0) : 0.0;
    this->strength = s;
    // When switched off, the given strength is kept in the status but the temperature and gains
    // are neutral.
    double e = enabled ? s : 0.0;
    cct = e == 0 ? kNeutralKelvin : kelvinForStrength(e);
    gains = NightShiftGains::forStrength(e);
}

bool NightShiftStatus::operator==(const NightShiftStatus &o) const {
    auto near = [](double a, double b, double limit) { return std::fabs(a - b) < limit; };
    return enabled == o.enabled && near(strength, o.strength, 1e-6) && near(cct, o.cct, 1e-3) &&
           near(gains.red, o.gains.red, 1e-6) && near(gains.green, o.gains.green, 1e-6) &&
           near(gains.blue, o.gains.blue, 1e-6);
}

} // namespace corvex
