/*
 * Turns a flow step and its context into the texts, buttons, issue line and preview of one card,
 * without touching a view or keeping state. cardContent starts from an empty card with just a
 * Cancel button and switches on the step kind; photo and retry steps share fillPhoto, and the
 * result step chooses its wording by resultMatched. Each button carries an action beside its
 * title, and the flow decides what that action does. A button left unset is not shown.
 */
#include "main/calibrationflow/calibration_card_content.h"

#include "main/foundation/words.h"

#include <algorithm>
#include <cmath>

namespace corvex {
namespace {

using K = Words::Key;

std::string text(K key, const Words::Args &args = {}) {
    return Words::text(key, args);
}

CardButton button(K title, CardAction action) {
    return {true, text(title), action, {}};
}

// Counts from one, so the numeric order of the FlowShot enumerators decides the number in the
// progress text.
int shotNumber(FlowShot shot) {
    return static_cast<int>(shot) + 1;
}

void fillPhoto(CardContent &c, FlowShot shot, const CardContext &context) {
    switch (shot) {
    case FlowShot::white:
        c.step = text(K::photoWhite);
        c.title = text(K::photoWhiteTitle);
        c.body = text(context.supportsPhoneCapture ? K::photoWhiteBodyIPhone : K::photoWhiteBody);
        break;
    case FlowShot::grey:
        c.step = text(K::photoGrey);
        c.title = text(K::photoGreyTitle);
        c.body = text(K::photoGreyBody);
        break;
    case FlowShot::check:
        c.step = text(K::photoCheck);
        c.title = text(K::photoCheckTitle);
        c.body = text(K::photoCheckBody);
        break;
    }
    // Without phone capture `secondary` stays unset: not shown, with action none.
    if (context.supportsPhoneCapture) {
        c.primary = button(K::takePhoto, CardAction::takePhoto);
        c.secondary = button(K::useAirDrop, CardAction::useAirDrop);
        c.secondary.toolTip = text(K::airDropHelp);
    } else {
        c.primary = button(K::chooseAPhoto, CardAction::choosePhoto);
    }
}

// The first `count` texts, each once per issue, joined by `separator`.
std::string joinIssues(const std::vector<CalibrationIssue> &issues, std::size_t count,
                       const char *separator) {
    std::string out;
    // With a count of 2 and three issues, the first two are joined and the third is dropped.
    for (std::size_t i = 0; i < std::min(count, issues.size()); ++i) {
        if (i > 0) out.append(separator);
        out.append(issueText(issues[i]));
    }
    return out;
}

} // namespace

std::string percentText(double share) {
    const double n = std::round(share * 100); // halves away from zero
    // An infinite or NaN share gives 1, and the clamp keeps the cast in range even where long has
    // 32 bits. A share of 0.004 rounds to 0, which the max below lifts to 1.
    long whole = std::isfinite(n) ? static_cast<long>(std::clamp(n, -1e9, 1e9)) : 1;
    std::string out = std::to_string(std::max(whole, 1L));
    out.append("%");
    return out;
}

bool resultMatched(const CalibrationReport &report) {
    return !report.residual || report.residual->p95 <= matchedResidual;
}

std::string issueText(CalibrationIssue issue) {
    auto key = Words::keyForId(wordsKey(issue));
    return key ? Words::text(*key) : std::string();
}

CardContent cardContent(const FlowStep &step, const CardContext &context) {
    CardContent c;
    c.quiet = button(K::cancel, CardAction::cancel);
    switch (step.kind) {
    case FlowStep::Kind::photo:
        fillPhoto(c, step.shot, context);
        break;
    case FlowStep::Kind::retry:
        fillPhoto(c, step.shot, context);
        // Must follow fillPhoto, which sets the title of the plain photo step; the body and
        // buttons stay those of the shot being retaken.
        c.title = text(K::retryTitle);
        c.issue = joinIssues(step.issues, 2, "\n");
        break;
    case FlowStep::Kind::measuring:
        c.step = text(K::photoProgress, {{"count", std::to_string(shotNumber(step.shot))}});
        c.title = text(K::measuring);
        c.body = text(K::measuringBody);
        // Takes Cancel off the card; the empty button's action is none, so a press would do
        // nothing.
        c.quiet = {};
        break;
    case FlowStep::Kind::applying:
        c.step = text(K::applyingStep);
        c.title = text(K::applyingTitle);
        c.body = text(K::applyingBody);
        c.quiet = {};
        break;
    case FlowStep::Kind::intro:
        c.step = text(K::calibrate);
        c.title = text(K::introTitle);
        c.body = text(K::introBody);
        if (context.introAirDropLine) {
            c.body.append("\n\n");
            c.body.append(text(K::introAirDrop));
        }
        c.primary = button(K::start, CardAction::start);
        break;
    case FlowStep::Kind::result: {
        // Static, so the reference below can bind to it without copying a report when the step has
        // none.
        static const CalibrationReport none;
        const CalibrationReport &report = step.report ? *step.report : none;
        c.step = text(K::done);
        if (resultMatched(report)) {
            c.title = text(K::matchedTitle);
            c.body = text(K::matchedBody, {{"percent", percentText(matchedResidual)}});
            c.quiet = {};
        } else {
            c.title = text(K::betterTitle);
            // The residual can be read without a test here: resultMatched is false only when there
            // is one.
            c.body = text(K::betterBody, {{"percent", percentText(report.residual->p95)}});
            c.quiet = button(K::calibrateAgain, CardAction::calibrateAgain);
        }
        if (!context.warnings.empty()) {
            c.body.append("\n\n");
            c.body.append(text(K::nextTime, {{"issues", joinIssues(context.warnings, 2, " ")}}));
        }
        c.preview = report.tintPreview;
        c.primary = button(K::done, CardAction::done);
        break;
    }
    }
    return c;
}

} // namespace corvex
