// A tab view controller with its tabs in a toolbar strip: each item is a label, a 22-pt
// template image and a view. Clicking an item selects it; a selection swaps the shown view at
// once (no transition of its own) and reports itself synchronously through `didSelect`.
// Subclasses change how a selection is made by overriding `setSelectedIndex` and call the
// inherited one to switch. Main thread.
#pragma once

#include "platform/ui/colour.h"
#include "platform/ui/image.h"
#include "platform/ui/view.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace mw::ui {

struct TabItem {
    std::string label;
    Image image; // drawn as a template in the strip's ink
    ViewRef view;
};

class TabViewController {
  public:
    static constexpr double toolbarHeight = 54;
    static constexpr double imageSide = 22;

    TabViewController();
    virtual ~TabViewController();
    TabViewController(const TabViewController &) = delete;
    TabViewController &operator=(const TabViewController &) = delete;

    // The whole controller: the toolbar strip on top of the tab view, flipped.
    const ViewRef &view() const { return view_; }
    const ViewRef &toolbar() const { return toolbar_; }
    // Where the selected item's view is shown, filling it.
    const ViewRef &tabView() const { return tabView_; }

    // Replaces the items; the first (if any) is selected without a report.
    void setItems(std::vector<TabItem> items);
    const std::vector<TabItem> &items() const { return items_; }
    // -1 while there are no items.
    int selectedIndex() const { return selected_; }

    // Shows the item's view; reports through `didSelect` when the selection changed. An index
    // outside the items, or the selected one, changes nothing.
    virtual void setSelectedIndex(int index);
    // Called with the new index after every change of selection.
    virtual void didSelect(int index);

    // The frame of item `index` in the toolbar strip (flipped).
    Rect itemFrame(int index) const;
    // The strip's ink (labels and images) and the selected item's backing; both follow the
    // appearance. Defaults: label black or white at 85 %, black 7 % or white 10 %.
    void setToolbarColours(DynamicColourRef ink, DynamicColourRef selection);

  private:
    friend class TabToolbar;
    void layoutViews();

    ViewRef view_, toolbar_, tabView_;
    std::vector<TabItem> items_;
    int selected_ = -1;
    DynamicColourRef ink_, selection_;
};

} // namespace mw::ui
