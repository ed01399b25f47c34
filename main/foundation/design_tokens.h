// The correction app's declared type scale and layout measures: constants only. They stand
// beside the windows' own measures and no view draws with them: a card's width, insets and
// corners come from `FloatingCard` and its callers, not from the card-named members here.
#pragma once

#include "platform/ui/font.h"
#include "platform/ui/geometry.h"

#include <utility>

namespace corvex {

struct MVType {
    MVType() = delete;

    enum class Weight { regular, semibold, bold };
    // The system font weight of a weight case.
    static constexpr int fontWeight(Weight w) {
        constexpr int table[] = {mw::ui::FontWeight::regular, mw::ui::FontWeight::semibold,
                                 mw::ui::FontWeight::bold};
        return table[static_cast<int>(w)];
    }

    struct Style {
        double size = 13;
        Weight weight = Weight::regular;
        // Equal weights and sizes equal as numbers: a style whose size is not a number equals
        // no style, itself included.
        friend constexpr bool operator==(const Style &a, const Style &b) {
            return a.weight == b.weight && a.size == b.size;
        }
        mw::ui::Font font() const { return mw::ui::Font::system(size, fontWeight(weight)); }
    };

    static constexpr Style bold15{15, Weight::bold};
    static constexpr Style semibold13{13, Weight::semibold};
    static constexpr Style regular13{13, Weight::regular};
    static constexpr Style regular11{11, Weight::regular};
    static constexpr Style semibold11{11, Weight::semibold};
    static constexpr Style bold26{26, Weight::bold};
    static constexpr Style bold20{20, Weight::bold};

    static constexpr std::pair<double, double> sizePair{20, 26};
    static constexpr double scaledSize = 74;
    static constexpr double scaledWidth = 1600;
    // Bold, sized in proportion to a width: 1600 points give 74.
    static constexpr Style scaled(double width) {
        return {width * scaledSize / scaledWidth, Weight::bold};
    }
};

struct MVLayout {
    MVLayout() = delete;

    static constexpr double rowHeight = 40;
    static constexpr double sectionSpacing = 14;
    static constexpr double smallSpacing = 8;
    static constexpr double cornerRadius = 10;
    static constexpr double hairline = 0.5;
    static constexpr double smallRadius = 6;
    static constexpr double controlHeight = 28;
    static constexpr double tightSpacing = 7;
    static constexpr double iconSize = 18;
    static constexpr double sidebarWidth = 220;
    static constexpr mw::ui::Size windowSize{1000, 720};
    static constexpr mw::ui::Size minimumWindowSize{900, 620};
    static constexpr double contentInset = 28;
    static constexpr double contentMaxWidth = 760;
    static constexpr double groupSpacing = 22;
    static constexpr mw::ui::Size cardSize{520, 420};
    static constexpr double cardPadding = 24;
    static constexpr double cardCornerRadius = 20;
    static constexpr double cardSpacing = 20;
    static constexpr double cardMinWidth = 300;
};

} // namespace corvex
