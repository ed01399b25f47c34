// Pins without a constraint solver: a flipped view that places its subviews by edge, centre
// and size rules, each resolved once, in the order the views were first pinned. An edge pins
// to the container or to a view placed before it, plus a constant; a size is fixed, bounded
// (≤ or ≥) around the view's own size, or follows from two opposite edges. A view's own size is
// its intrinsic size where it states one, else its fitting size (its height at the width it
// gets). Every pin returns a handle whose constant may change later; the next layout uses it.
#pragma once

#include "platform/ui/view.h"

#include <memory>
#include <vector>

namespace mw::ui {

enum class PinEdge { leading, trailing, top, bottom, centreX, centreY };
enum class PinRelation { equal, atMost, atLeast };

// The constant of one pin, shared with whoever changes it later.
using PinHandle = std::shared_ptr<double>;

class PinLayout : public View {
  public:
    explicit PinLayout(const Rect &frame = {}, std::string name = "pin layout");

    // view.edge = target.edge + constant; target null is this view. Edges of one axis only.
    PinHandle pin(const ViewRef &view, PinEdge edge, const View *target, PinEdge targetEdge,
                  double constant = 0);
    // The same edge of the container.
    PinHandle pin(const ViewRef &view, PinEdge edge, double constant = 0) {
        return pin(view, edge, nullptr, edge, constant);
    }
    PinHandle pinWidth(const ViewRef &view, double width,
                       PinRelation relation = PinRelation::equal);
    PinHandle pinHeight(const ViewRef &view, double height,
                        PinRelation relation = PinRelation::equal);
    // The container's own size, as its fitting size reports it; unpinned, the extent of what
    // it holds.
    PinHandle pinOwnWidth(double width);
    PinHandle pinOwnHeight(double height);

    // Where a view goes in the container's bounds, from the current handles and sizes.
    Rect resolvedFrame(const View *view);
    Size fittingSize() override;
    Size fittingSizeForWidth(double) override { return fittingSize(); }
    void layout() override;

  private:
    struct EdgePin {
        PinEdge edge;
        const View *target;
        PinEdge targetEdge;
        PinHandle constant;
    };
    struct SizePin {
        bool horizontal;
        PinRelation relation;
        PinHandle value;
    };
    struct Entry {
        ViewRef view;
        std::vector<EdgePin> edges;
        std::vector<SizePin> sizes;
        Rect frame;
    };
    Entry &entry(const ViewRef &view);
    std::vector<Rect> resolve(Size own);
    Size ownSize();

    std::vector<Entry> entries_;
    PinHandle ownWidth_, ownHeight_;
};

} // namespace mw::ui
