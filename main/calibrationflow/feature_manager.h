// The one object through which the app reaches the photo calibration: the features it offers,
// the callback that starts a calibration, the Photos store folder, and the flows it builds with
// their imports, analysis and the settings a finished measurement puts in force.
#pragma once

#include "main/calibration/calibration_report.h"
#include "main/calibrationflow/calibration_flow.h"
#include "main/correction/settings.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace corvex {

enum class CorVexFeature { photoFlow };

// The case name.
std::string_view rawValue(CorVexFeature feature);
// Exactly a case name, else none.
std::optional<CorVexFeature> corVexFeatureFromRaw(std::string_view text);
const std::vector<CorVexFeature> &allCorVexFeatures();

class CorVexFeatureManager {
  public:
    // `flowOptions`: how every flow made here reaches the windows, queues, clock and photo
    // sources (the program's live ones; tests give their own).
    explicit CorVexFeatureManager(CalibrationFlowOptions flowOptions = {});

    std::vector<CorVexFeature> features{CorVexFeature::photoFlow};
    // Starts a calibration; the app puts its own start here.
    std::function<void()> onCalibrate = [] {};
    // The Photos store; every import, also of a flow made earlier, writes here.
    std::filesystem::path photoFolder;
    CalibrationFlowOptions flowOptions;

    // A new flow on `screen`, not started.
    std::shared_ptr<CalibrationFlow>
    makeCalibrationFlow(const mw::ui::Screen &screen, std::function<Settings()> read,
                        std::function<void(const Settings &)> write,
                        std::function<void(const Settings &, const CorVexTiming &)> fade,
                        std::function<void(const Settings &, const CorVexTiming &)> settle);

    // The stored copy of a photo file or camera image for the shot, into the current folder.
    // Throw the store's Failure unchanged.
    ImportedPhoto importFile(const std::filesystem::path &path, PhotoShot shot,
                             PhotoOrigin origin) const;
    ImportedPhoto importImage(const mw::imageio::Image &image, PhotoShot shot,
                              PhotoOrigin origin) const;

    // The analysis of one photo; keeps nothing, runs on any thread.
    static CalibrationReport analyze(std::int64_t width, std::int64_t height,
                                     std::span<const std::uint8_t> rgba, const Settings &settings,
                                     double level, double aspect);
    // On, the hand-set colour knobs at 0, the measured map, calibrated now, no residual yet.
    static Settings calibratedSettings(Settings settings, const CorrectionMap &map);
};

} // namespace corvex
