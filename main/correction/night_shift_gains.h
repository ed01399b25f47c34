// Night Shift as colour: the system's strength turned into a colour temperature and that into
// red, green and blue multipliers of the panel.
#pragma once

namespace corvex {

// Multipliers of the panel's channels, the largest equal to 1. Equal only when all three
// channels are exactly equal.
struct NightShiftGains {
    double red = 1;
    double green = 1;
    double blue = 1;

    static NightShiftGains identity() { return {1, 1, 1}; }
    // The gains at strength s (0 none … 1 full): mired interpolation from 6500 K to 3000 K, the
    // Planckian locus (Kim et al.) at that temperature, and its colour in linear Display P3.
    static NightShiftGains forStrength(double s);

    bool operator==(const NightShiftGains &) const = default;
};

// What one reading of the system's Night Shift stands for.
struct NightShiftStatus {
    bool enabled = false;
    double strength = 0;   // clamped to 0…1, 0 when not finite
    double cct = 6500;     // kelvin; 6500 when off or at strength 0
    NightShiftGains gains; // identity when off or at strength 0

    NightShiftStatus() = default;
    NightShiftStatus(bool enabled, double strength);

    // Near-equality: the same switch, strength within 1e-6, temperature within 1e-3 K and each
    // gain within 1e-6.
    bool operator==(const NightShiftStatus &other) const;
};

} // namespace corvex
