/*
 * Connects the app with the photo calibration: it builds flows from the stored options, sends
 * imports to the photo folder and passes photos on to the analysis. It also turns a measured map
 * into the settings that put it in force.
 */
#include "main/calibrationflow/feature_manager.h"

#include "main/calibration/photo_analysis.h"
#include "main/correction/date.h"

namespace corvex {

std::string_view rawValue(CorVexFeature feature) {
    switch (feature) {
    case CorVexFeature::photoFlow:
        break;
    }
    return "photoFlow";
}

std::optional<CorVexFeature> corVexFeatureFromRaw(std::string_view text) {
    // The match is exact, case included; other text gives no feature.
    if (text == "photoFlow") return CorVexFeature::photoFlow;
    return std::nullopt;
}

const std::vector<CorVexFeature> &allCorVexFeatures() {
    static const std::vector<CorVexFeature> all{CorVexFeature::photoFlow};
    return all;
}

CorVexFeatureManager::CorVexFeatureManager(CalibrationFlowOptions options)
    : photoFolder(PhotoImport::defaultFolder()), flowOptions(std::move(options)) {}

std::shared_ptr<CalibrationFlow> CorVexFeatureManager::makeCalibrationFlow(
    const mw::ui::Screen &screen, std::function<Settings()> read,
    std::function<void(const Settings &)> write,
    std::function<void(const Settings &, const CorVexTiming &)> fade,
    std::function<void(const Settings &, const CorVexTiming &)> settle) {
    return CalibrationFlow::make(screen, std::move(read), std::move(write), *this, std::move(fade),
                                 std::move(settle), flowOptions);
}

ImportedPhoto CorVexFeatureManager::importFile(const std::filesystem::path &path, PhotoShot shot,
                                               PhotoOrigin origin) const {
    // The folder is read at each import, so a change to photoFolder applies from the next photo
    // on, also for a flow already running.
    return PhotoImport::importFile(path, shot, origin, photoFolder);
}

ImportedPhoto CorVexFeatureManager::importImage(const mw::imageio::Image &image, PhotoShot shot,
                                                PhotoOrigin origin) const {
    return PhotoImport::importImage(image, shot, origin, photoFolder);
}

CalibrationReport CorVexFeatureManager::analyze(std::int64_t width, std::int64_t height,
                                                std::span<const std::uint8_t> rgba,
                                                const Settings &settings, double level,
                                                double aspect) {
    return analyzeCalibrationPhoto(width, height, rgba, settings, level, aspect);
}

// Works on its own copy of the settings, so fields not named here keep the caller's values.
Settings CorVexFeatureManager::calibratedSettings(Settings s, const CorrectionMap &map) {
    s.enabled = true;
    s.lessRed = 0;
    s.lessBlue = 0;
    s.map = map;
    s.calibratedAt = Date::now();
    // An earlier residual was measured under another map and would not describe this one; it stays
    // empty until a new one is written.
    s.residual = std::nullopt;
    return s;
}

} // namespace corvex
