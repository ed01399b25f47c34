// The values a calibration flow passes between its steps: the shot, the card step, where a
// photo came from and the decoded frame that the analysis reads.
#pragma once

#include "main/calibration/calibration_report.h"
#include "main/calibration/photo_frame.h"
#include "main/calibrationflow/photo_import.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace corvex {

// The flow's shots are the store's, in the order the photos are taken; a photo comes from the
// camera, the Downloads watch or the file chooser.
using FlowShot = PhotoShot;
using FlowOrigin = PhotoOrigin;
using FlowPhoto = Photo;

// The test-screen level a shot is photographed at.
double shotLevel(FlowShot shot);

struct FlowStep {
    enum class Kind { photo, measuring, retry, result, intro, applying };
    Kind kind = Kind::intro;
    FlowShot shot = FlowShot::white;
    std::vector<CalibrationIssue> issues{};    // retry
    std::optional<CalibrationReport> report{}; // result

    static FlowStep photo(FlowShot s) { return {Kind::photo, s}; }
    static FlowStep measuring(FlowShot s) { return {Kind::measuring, s}; }
    static FlowStep retry(FlowShot s, std::vector<CalibrationIssue> why) {
        return {Kind::retry, s, std::move(why)};
    }
    static FlowStep result(CalibrationReport r) {
        return {Kind::result, FlowShot::check, {}, std::move(r)};
    }
    static FlowStep intro() { return {Kind::intro}; }
    static FlowStep applying() { return {Kind::applying}; }
};

} // namespace corvex
