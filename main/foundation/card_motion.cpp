/*
 * Computes how the calibration card and the two levels look at a given moment, purely from the
 * time passed in. The CorVexMotion functions supply card moves, adjusted() fits them to the motion
 * mode, and CorVexCardMove::pose() turns a time into alpha and offset. CorVexSequence::pose()
 * strings these moves together for a step and adds colour and pink, while duration() works out the
 * step's length separately from the same timings, so a change to one may need a matching change in
 * the other.
 */
#include "main/foundation/card_motion.h"

namespace corvex {
namespace {

using mw::ui::Point;

// The pink's two drops, written as they are so the still mode lands on exactly 1 − 0.78.
constexpr double kSettleDrop = 0.78; // 1 → pinkAfterCorrection
constexpr double kFinishDrop = 0.15; // pinkAfterCorrection → pinkAtEnd

CorVexCardMove move(CorVexTiming timing, double alphaFrom, double alphaTo, Point from, Point to) {
    return {timing, alphaFrom, alphaTo, from, to};
}

// "M then N": M until its (adjusted) duration has passed, then N from that moment.
CorVexPose chain(const CorVexCardMove &first, int firstStep, const CorVexCardMove &second,
                 int secondStep, double t) {
    // The boundary belongs to the second move. In full mode cardOut lasts 0.2 s, so t = 0.25 shows
    // cardIn at 0.05 s. Only the duration is compared, so a delay on the first move would cut its
    // end short.
    if (t < first.timing.duration) return first.pose(firstStep, t);
    return second.pose(secondStep, t - first.timing.duration);
}

} // namespace

CorVexCardMove CorVexMotion::cardOut() {
    return move({0.2, 0, CorVexCurve::leave()}, 1, 0, {0, 0}, {0, -6});
}
CorVexCardMove CorVexMotion::cardIn() {
    return move({0.28, 0, CorVexCurve::arrive()}, 0, 1, {0, -6}, {0, 0});
}
CorVexCardMove CorVexMotion::cardAside() {
    return move({0.36, 0, CorVexCurve::leave()}, 1, 0, {0, 0}, {70, 0});
}
CorVexCardMove CorVexMotion::cardBack() {
    return move({0.42, 0, CorVexCurve::arrive()}, 0, 1, {-40, 0}, {0, 0});
}
CorVexCardMove CorVexMotion::cardFade() {
    return move({0.2, 0, CorVexCurve::linear()}, 1, 0, {0, 0}, {0, 0});
}
CorVexCardMove CorVexMotion::cardDone() {
    return move({0.24, 0, CorVexCurve::leave()}, 1, 0, {0, 0}, {0, -8});
}

double CorVexCardMove::alpha(double p) const {
    if (p < 1) return alphaFrom + (alphaTo - alphaFrom) * p;
    return alphaTo;
}

Point CorVexCardMove::offset(double p) const {
    if (p < 1)
        return {offsetFrom.x + (offsetTo.x - offsetFrom.x) * p,
                offsetFrom.y + (offsetTo.y - offsetFrom.y) * p};
    return offsetTo;
}

CorVexCardMove CorVexCardMove::reduced() const {
    return {timing.reduced(), alphaFrom, alphaTo, {0, 0}, {0, 0}};
}

CorVexCardMove CorVexCardMove::still() const {
    return {CorVexTiming::instant(), alphaFrom, alphaTo, {0, 0}, {0, 0}};
}

CorVexCardMove CorVexCardMove::adjusted(CorVexMotionMode mode) const {
    switch (mode) {
    case CorVexMotionMode::full:
        return *this;
    case CorVexMotionMode::reduced:
        return reduced();
    case CorVexMotionMode::still:
        break;
    }
    return still();
}

// Order matters when combined with adjusted(): reduced() and still() zero both offsets, so an
// offset set here survives them only if starting() is called afterwards.
CorVexCardMove CorVexCardMove::starting(double a, Point o) const {
    CorVexCardMove m = *this;
    m.alphaFrom = a;
    m.offsetFrom = o;
    return m;
}

CorVexPose CorVexCardMove::pose(int step, double t) const {
    // Until the delay is over the card holds its starting look. A zero duration goes straight to p
    // = 1, which avoids a division by zero. Colour and pink keep their default of 1 for the caller
    // to overwrite.
    double local = t - timing.delay;
    CorVexPose out;
    out.step = step;
    if (local < 0) {
        out.cardAlpha = alphaFrom;
        out.cardOffset = offset(0);
        return out;
    }
    double p = timing.duration > 0 ? timing.curve.solve(local / timing.duration) : 1;
    out.cardAlpha = alpha(p);
    out.cardOffset = offset(p);
    return out;
}

const std::vector<CorVexSequence> &CorVexSequence::all() {
    static const std::vector<CorVexSequence> list{
        of(Kind::startToPhotoOne),
        of(Kind::chooseAPhoto),
        of(Kind::cardReturns),
        of(Kind::correctionApplied),
        of(Kind::doneAfterPhotoThree),
        panelSwitch(0.07, 1.0),
        panelSwitch(1.0, 0.07),
        of(Kind::done),
        fineTune(0.07),
    };
    return list;
}

bool operator==(const CorVexSequence &a, const CorVexSequence &b) {
    if (a.kind != b.kind) return false;
    switch (a.kind) {
    case CorVexSequence::Kind::panelSwitch:
        return a.from == b.from && a.to == b.to;
    case CorVexSequence::Kind::fineTune:
        return a.to == b.to;
    default:
        return true;
    }
}

CorVexPose CorVexSequence::pose(CorVexMotionMode m, double t) const {
    // Card moves and non-essential timings follow the mode; the correction's own timings are
    // essential and keep their length unless the screen is streamed.
    auto adj = [m](const CorVexCardMove &mv) { return mv.adjusted(m); };
    auto soft = [m](const CorVexTiming &tm) { return tm.adjusted(m, false); };
    auto essential = [m](const CorVexTiming &tm) { return tm.adjusted(m, true); };
    CorVexPose rest;
    switch (kind) {
    case Kind::panelSwitch:
        // With from = 0.07 and to = 1, a progress of 0.5 gives 0.07 + 0.93 × 0.5 = 0.535. The card
        // stays fully visible and in place.
        rest.pink = from + (to - from) * essential(CorVexMotion::panelSwitchFade()).progress(t);
        return rest;
    case Kind::fineTune:
        rest.pink = to;
        return rest;
    case Kind::startToPhotoOne:
        // The step count goes from 0 to 1 where the moves meet, with the card at alpha 0, so its
        // content changes unseen.
        return chain(adj(CorVexMotion::cardOut()), 0, adj(CorVexMotion::cardIn()), 1, t);
    case Kind::chooseAPhoto:
        return adj(CorVexMotion::cardAside()).pose(0, t);
    case Kind::cardReturns: {
        CorVexPose p = adj(CorVexMotion::cardBack()).pose(1, t);
        p.colour = soft(CorVexMotion::colourIn()).progress(t);
        return p;
    }
    case Kind::correctionApplied: {
        const double hold = CorVexMotion::correctionHold;
        CorVexCardMove fade = adj(CorVexMotion::cardFade());
        CorVexPose p;
        // The hold isn't shortened by the mode. In full mode the fade takes 0.2 s after it and
        // cardIn 0.28 s more. The fade starts from alpha 1 at no offset, so cardBack (0.42 s) must
        // be over by then or the card would jump. Step 2 begins once the card has faded out.
        if (t < hold)
            p = adj(CorVexMotion::cardBack()).pose(1, t);
        else if (t < hold + fade.timing.duration)
            p = fade.pose(1, t - hold);
        else
            p = adj(CorVexMotion::cardIn()).pose(2, t - hold - fade.timing.duration);
        // Colour and pink count from the start of the step, not from the card's phases; pink ends
        // at 1 − 0.78 = 0.22.
        p.colour = soft(CorVexMotion::colourIn()).progress(t);
        p.pink = 1 - kSettleDrop * essential(CorVexMotion::pinkSettle()).progress(t);
        return p;
    }
    case Kind::doneAfterPhotoThree: {
        CorVexPose p = adj(CorVexMotion::cardBack()).pose(1, t);
        p.pink = CorVexMotion::pinkAfterCorrection -
                 kFinishDrop * essential(CorVexMotion::pinkFinish()).progress(t);
        return p;
    }
    case Kind::done:
        return adj(CorVexMotion::cardDone()).pose(0, t);
    }
    return rest;
}

double CorVexSequence::duration(CorVexMotionMode m) const {
    bool still = m == CorVexMotionMode::still;
    auto d = [m](const CorVexCardMove &mv) { return mv.adjusted(m).timing.duration; };
    switch (kind) {
    case Kind::panelSwitch:
        return still ? 0 : CorVexMotion::panelSwitchFade().adjusted(m, true).total();
    case Kind::fineTune:
        return 0;
    case Kind::startToPhotoOne:
        return d(CorVexMotion::cardOut()) + d(CorVexMotion::cardIn());
    case Kind::chooseAPhoto:
        return d(CorVexMotion::cardAside());
    case Kind::cardReturns:
        // The card's move runs in parallel and isn't added: in full mode it takes 0.42 s, so this
        // covers it only while colourIn lasts at least as long.
        return CorVexMotion::colourIn().adjusted(m, false).duration;
    case Kind::correctionApplied:
        return CorVexMotion::correctionHold + d(CorVexMotion::cardFade()) +
               d(CorVexMotion::cardIn());
    case Kind::doneAfterPhotoThree:
        return still ? 0 : CorVexMotion::pinkFinish().total();
    case Kind::done:
        return d(CorVexMotion::cardDone());
    }
    return 0;
}

// The enabled flag and the other fields pass through unchanged; just the red and blue tables are
// multiplied.
std::optional<Settings> settlingPreview(const Settings &settings) {
    if (!settings.enabled || !settings.map) return std::nullopt;
    Settings out = settings;
    for (double &v : out.map->red)
        v *= CorVexMotion::previewScale;
    for (double &v : out.map->blue)
        v *= CorVexMotion::previewScale;
    return out;
}

} // namespace corvex
