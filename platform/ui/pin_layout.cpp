/*
 * Places subviews from edge and size pins in a single pass, without solving equations. The pin
 * calls gather rules into one entry per view, and resolve turns the entries into frames in that
 * order, each able to use the frames before it. Constants are read through shared handles at
 * resolve time, so a changed handle takes effect on the next pass. layout applies the frames,
 * while fittingSize and resolvedFrame run the same pass without moving anything.
 */
#include "platform/ui/pin_layout.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <optional>

namespace mw::ui {
namespace {

bool horizontal(PinEdge e) {
    return e == PinEdge::leading || e == PinEdge::trailing || e == PinEdge::centreX;
}

// Leading is the small x in all cases; nothing here swaps sides for right-to-left text.
double edgeOf(const Rect &r, PinEdge e) {
    switch (e) {
    case PinEdge::leading:
        return r.minX();
    case PinEdge::trailing:
        return r.maxX();
    case PinEdge::top:
        return r.minY(); // flipped: the top is the small y
    case PinEdge::bottom:
        return r.maxY();
    case PinEdge::centreX:
        return r.midX();
    case PinEdge::centreY:
        return r.midY();
    }
    return 0;
}

// A fixed size ignores both bounds. Otherwise the lower bound is applied last and wins a conflict:
// natural 50, at most 40, at least 60 gives 60. No result is negative.
double bounded(double natural, std::optional<double> fixed, std::optional<double> most,
               std::optional<double> least) {
    if (fixed) return std::max(0.0, *fixed);
    double v = natural;
    if (most) v = std::min(v, *most);
    if (least) v = std::max(v, *least);
    return std::max(0.0, v);
}

} // namespace

PinLayout::PinLayout(const Rect &frame, std::string name) : View(frame, std::move(name)) {
    setFlipped(true);
}

// The first pin on a view decides its place in the order and makes it a subview. The reference
// lasts only until another entry is added, since the vector may move.
PinLayout::Entry &PinLayout::entry(const ViewRef &view) {
    for (Entry &e : entries_)
        if (e.view == view) return e;
    if (view->superview() != this) addSubview(view);
    entries_.push_back({view, {}, {}, {}});
    return entries_.back();
}

PinHandle PinLayout::pin(const ViewRef &view, PinEdge edge, const View *target, PinEdge targetEdge,
                         double constant) {
    // A pin that is refused, for no view or for mixed axes, still returns a working handle, so
    // callers need no null check; changing it affects nothing.
    auto handle = std::make_shared<double>(constant);
    if (!view || horizontal(edge) != horizontal(targetEdge)) return handle;
    // The target is kept as a bare pointer that resolve only compares and never follows.
    entry(view).edges.push_back({edge, target, targetEdge, handle});
    return handle;
}

PinHandle PinLayout::pinWidth(const ViewRef &view, double width, PinRelation relation) {
    auto handle = std::make_shared<double>(width);
    if (view) entry(view).sizes.push_back({true, relation, handle});
    return handle;
}

PinHandle PinLayout::pinHeight(const ViewRef &view, double height, PinRelation relation) {
    auto handle = std::make_shared<double>(height);
    if (view) entry(view).sizes.push_back({false, relation, handle});
    return handle;
}

// Pinning again makes a new handle, and the earlier one loses its effect.
PinHandle PinLayout::pinOwnWidth(double width) {
    ownWidth_ = std::make_shared<double>(width);
    return ownWidth_;
}

PinHandle PinLayout::pinOwnHeight(double height) {
    ownHeight_ = std::make_shared<double>(height);
    return ownHeight_;
}

std::vector<Rect> PinLayout::resolve(Size own) {
    std::vector<Rect> frames(entries_.size());
    Rect container = Rect::make(0, 0, own.width, own.height);
    auto frameOf = [&](const View *v, size_t before) -> std::optional<Rect> {
        if (!v || v == this) return container;
        // Only entries before this one count, so a view that must follow another has to be pinned
        // after it.
        for (size_t i = 0; i < before; ++i)
            if (entries_[i].view.get() == v) return frames[i];
        return std::nullopt; // not placed yet: the pin is left out
    };
    for (size_t i = 0; i < entries_.size(); ++i) {
        const Entry &e = entries_[i];
        // Indexed by PinEdge, so the array must match that enum. A later pin on the same edge
        // replaces an earlier one, as with sizes below.
        std::optional<double> at[6];
        for (const EdgePin &p : e.edges)
            if (std::optional<Rect> t = frameOf(p.target, i))
                at[int(p.edge)] = edgeOf(*t, p.targetEdge) + *p.constant;
        std::optional<double> size[2][3]; // [horizontal?][relation]
        for (const SizePin &s : e.sizes)
            size[s.horizontal ? 0 : 1][int(s.relation)] = *s.value;

        // One axis at a time. A pinned size comes first, then the gap between two opposite edges,
        // then the view's own size: leading 10 and trailing 110 give 100, but with the width
        // pinned to 80 the view keeps x 10 and the trailing pin has no say.
        auto axis = [&](int lead, int trail, int centre, int which,
                        const std::function<double(double)> &natural, double across) {
            std::optional<double> fixed = size[which][0];
            if (!fixed && at[lead] && at[trail]) fixed = *at[trail] - *at[lead];
            // The view is measured only when nothing fixes its length.
            double length =
                bounded(fixed ? 0 : natural(across), fixed, size[which][1], size[which][2]);
            double origin = at[lead]     ? *at[lead]
                            : at[trail]  ? *at[trail] - length
                            : at[centre] ? *at[centre] - length / 2
                                         : 0;
            return std::pair<double, double>{origin, length};
        };
        View &v = *e.view;
        auto [x, w] = axis(
            int(PinEdge::leading), int(PinEdge::trailing), int(PinEdge::centreX), 0,
            [&v](double) {
                double iw = v.intrinsicContentSize().width;
                // A negative intrinsic size means the view states none.
                return iw >= 0 ? iw : v.fittingSize().width;
            },
            0);
        // Height comes second because wrapped content needs the width just found.
        auto [y, h] = axis(
            int(PinEdge::top), int(PinEdge::bottom), int(PinEdge::centreY), 1,
            [&v](double width) {
                double ih = v.intrinsicContentSize().height;
                return ih >= 0 ? ih : v.fittingSizeForWidth(width).height;
            },
            w);
        frames[i] = Rect::make(x, y, w, h);
    }
    return frames;
}

Size PinLayout::ownSize() {
    Size s = bounds().size;
    if (ownWidth_) s.width = *ownWidth_;
    if (ownHeight_) s.height = *ownHeight_;
    return s;
}

// Resolves against the pinned own size where there is one, whereas layout uses the actual bounds.
// A view without pins gives an empty rectangle.
Rect PinLayout::resolvedFrame(const View *view) {
    std::vector<Rect> frames = resolve(ownSize());
    for (size_t i = 0; i < entries_.size(); ++i)
        if (entries_[i].view.get() == view) return frames[i];
    return {};
}

Size PinLayout::fittingSize() {
    Size own = ownSize();
    if (ownWidth_ && ownHeight_) return own;
    // The extent runs from the origin to the furthest edges: views ending at x 120 and 90 give
    // width 120. Pins to the far side of an unpinned axis are measured from the current bounds.
    Size extent;
    for (const Rect &r : resolve(own)) {
        extent.width = std::max(extent.width, r.maxX());
        extent.height = std::max(extent.height, r.maxY());
    }
    return {ownWidth_ ? own.width : extent.width, ownHeight_ ? own.height : extent.height};
}

void PinLayout::layout() {
    std::vector<Rect> frames = resolve(bounds().size);
    Point o = bounds().origin;
    // resolve works from a zero origin, so the bounds origin is added here.
    for (size_t i = 0; i < entries_.size(); ++i)
        entries_[i].view->setFrame(frames[i].offsetBy(o.x, o.y));
}

} // namespace mw::ui
