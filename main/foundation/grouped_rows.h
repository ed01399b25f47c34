// The settings screens' small view kit: a section with an optional header holding one rounded
// group of rows separated by hairlines; a row has an optional leading tile, a title, an
// optional wrapping subtitle and trailing controls. Two looks, chosen by a palette: the
// preferences' standard one and the first-run card's setup one.
//
// The layouts are frame code (flipped views, y down): rows are at least 40 pt high and grow
// with their text or controls, keeping 8 pt above and below.
#pragma once

#include "platform/ui/text_field.h"
#include "platform/ui/view.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace mw::ui {
class StackView;
}

namespace corvex {

enum class RowGroupPalette { standard = 0, setup = 1 };

class RowSeparator : public mw::ui::View {
  public:
    explicit RowSeparator(mw::ui::DynamicColourRef colour = nullptr);
    const mw::ui::DynamicColourRef &colour() const { return colour_; }
    // Does not redraw by itself.
    void setColour(mw::ui::DynamicColourRef c) { colour_ = std::move(c); }
    mw::ui::Size intrinsicContentSize() const override { return {noIntrinsicMetric, 0.5}; }
    void drawRect(mw::ui::Canvas &canvas, const mw::ui::Rect &dirty) override;

  private:
    mw::ui::DynamicColourRef colour_;
};

class GroupedRow : public mw::ui::View {
  public:
    using Label = std::shared_ptr<mw::ui::TextField>;
    struct Parts {
        mw::ui::ViewRef leadingTile = nullptr;
        std::optional<std::string> titleText = std::nullopt;
        Label titleLabel = nullptr; // used as it is, but for its font
        std::optional<std::string> subtitleText = std::nullopt;
        Label subtitleLabel = nullptr; // restyled with its own text
        std::vector<mw::ui::ViewRef> trailing = {};
        RowGroupPalette palette = RowGroupPalette::standard;
    };
    explicit GroupedRow(Parts parts);

    const mw::ui::ViewRef &leadingTile() const { return leadingTile_; }
    const Label &titleLabel() const { return title_; }
    const Label &subtitleLabel() const { return subtitle_; }
    const std::shared_ptr<mw::ui::StackView> &textStack() const { return textStack_; }
    const std::shared_ptr<mw::ui::StackView> &trailingStack() const { return trailingStack_; }
    RowGroupPalette palette() const { return palette_; }

    // The subtitle look for any label: 11 pt regular, the colour, lines exactly 14 pt high,
    // word wrapping, and giving way first when the row is short of width.
    static void styleSubtitle(mw::ui::TextField &label, std::string text,
                              mw::ui::DynamicColourRef colour);

    mw::ui::Size fittingSizeForWidth(double width) override;
    mw::ui::Size fittingSize() override { return fittingSizeForWidth(frame().width()); }
    void layout() override;

  private:
    mw::ui::ViewRef leadingTile_;
    Label title_;
    Label subtitle_;
    std::shared_ptr<mw::ui::StackView> textStack_;
    std::shared_ptr<mw::ui::StackView> trailingStack_;
    RowGroupPalette palette_;
};

class RowGroup : public mw::ui::View {
  public:
    RowGroup(std::vector<std::shared_ptr<GroupedRow>> rows, RowGroupPalette palette);

    RowGroupPalette palette() const { return palette_; }
    const std::vector<std::shared_ptr<GroupedRow>> &rows() const { return rows_; }
    const std::vector<std::shared_ptr<RowSeparator>> &separators() const { return separators_; }

    mw::ui::Size fittingSizeForWidth(double width) override;
    mw::ui::Size fittingSize() override { return fittingSizeForWidth(frame().width()); }
    void layout() override;
    void drawRect(mw::ui::Canvas &canvas, const mw::ui::Rect &dirty) override;

  private:
    RowGroupPalette palette_;
    std::vector<std::shared_ptr<GroupedRow>> rows_;
    std::vector<std::shared_ptr<RowSeparator>> separators_;
};

class RowSection : public mw::ui::View {
  public:
    RowSection(std::optional<std::string> header, std::shared_ptr<RowGroup> group);

    const std::shared_ptr<mw::ui::TextField> &headerLabel() const { return header_; }
    const std::shared_ptr<RowGroup> &group() const { return group_; }

    mw::ui::Size fittingSizeForWidth(double width) override;
    mw::ui::Size fittingSize() override { return fittingSizeForWidth(frame().width()); }
    void layout() override;

  private:
    std::shared_ptr<mw::ui::TextField> header_;
    std::shared_ptr<RowGroup> group_;
};

} // namespace corvex
