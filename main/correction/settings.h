// How the panel's edges are corrected: the one record the correction app keeps, stores in its
// defaults domain and the receiver reads too, and the arithmetic from it to per-cell reductions.
#pragma once

#include "main/correction/correction_map.h"
#include "main/correction/correction_types.h"
#include "main/correction/date.h"
#include "main/correction/machine_facts.h"
#include "main/correction/night_shift_gains.h"
#include "platform/defaults/defaults_store.h"

#include <optional>
#include <string>
#include <string_view>

namespace corvex {

// The correction app's defaults domain, and the one an older install used.
inline constexpr std::string_view kAppDomain = "app.corvex.CorVex";
inline constexpr std::string_view kOldAppDomain = "local.corvex";

// Models on which the correction is on from the first start (with a built-in display).
inline constexpr std::string_view kCorrectedModels[] = {"iMac15,1", "iMac17,1"};

struct Settings {
    bool enabled = false;
    double top = 0.06;    // band widths: top and bottom as fractions of the screen height,
    double bottom = 0.08; // left and right measured in screen heights
    double left = 0.3;
    double right = 0.3;
    double lessRed = 0.1; // reduction at the very edge, 0 none … 1 all
    double lessBlue = 0;
    double falloff = 1.5; // exponent of the band curve
    std::optional<CorrectionMap> map;
    std::optional<bool> blend = false;
    std::optional<bool> keepBlackMigrated;
    std::optional<bool> care;
    std::optional<Date> calibratedAt;
    std::optional<double> residual;
    std::optional<bool> warmthEnabled;

    bool operator==(const Settings &) const = default;

    // --- the record ---

    static Settings defaults() { return Settings{}; }
    // The stored record when there is one, else the defaults, on only on a corrected model
    // with a built-in display; then marked as through the keep-black migration.
    static Settings forFirstUse(const std::optional<Settings> &stored,
                                const std::optional<std::string> &model, bool hasBuiltInDisplay);
    // The same, asking the machine only when nothing was stored.
    static Settings forFirstUse(const std::optional<Settings> &stored,
                                const MachineFactsSource &machine);
    void markKeepBlackMigrated();

    // Every number finite (JSON has no form for the others).
    bool allFinite() const;
    // The record after a calibration: the map replaces the edge reductions. None, and nothing
    // changed, when the map does not hold one finite value a cell.
    std::optional<Settings> withCalibrationMap(CorrectionMap newMap, Date now) const;
    // The tint the calibration's check shot still measured; refused (false) when not finite.
    bool setResidual(double value);

    // --- stored form ---

    static constexpr std::string_view key = "settings";
    static constexpr std::string_view keepBlackMigrationKey =
        "corvex.migration.keepBlackOnByDefault";

    // The app's domain in the standard per-user store.
    static mw::DefaultsDomain standardDomain();
    // None when nothing is stored or the record is unreadable.
    static std::optional<Settings> load(const mw::DefaultsDomain &domain);
    static std::optional<Settings> load() { return load(standardDomain()); }
    // False when nothing was written: a number that is not finite (logged) or the store
    // refused.
    bool save(const mw::DefaultsDomain &domain) const;
    bool save() const { return save(standardDomain()); }
    // Returns whether the record changed (the caller then saves it).
    static bool migrateKeepBlackOnByDefault(Settings &record, const mw::DefaultsDomain &domain);
    static void markKeepBlackMigrationDone(const mw::DefaultsDomain &domain);

    // --- the correction's arithmetic ---

    // The band curve: 1 at the edge (d = 0), falling to 0 at d = w, shaped by falloff.
    double bandWeight(double d, double w) const;
    double horizontalFalloff(double x, double aspect) const;
    double verticalFalloff(double y) const;
    // The reduction at (x, y) for an edge weight e: edges and map combined like two filters.
    Reduction reduction(double x, double y, double e) const;
    // Reductions at the centres of a columns × rows grid (aspect columns / rows), each within
    // 0…1. Gains count only when warmthEnabled is true.
    CorrectionField correctionField(int columns, int rows,
                                    const std::optional<NightShiftGains> &gains) const;
    // The same into an existing field, reusing its arrays' storage: a transition rebuilds the
    // field every refresh, and fresh arrays of this size cost more to fault in than to fill.
    void fillCorrectionField(int columns, int rows, const std::optional<NightShiftGains> &gains,
                             CorrectionField &into) const;
    // Where and how strongly the correction acts at all, whatever colour it takes away.
    CorrectionField coverageField(int columns, int rows) const;
};

} // namespace corvex
