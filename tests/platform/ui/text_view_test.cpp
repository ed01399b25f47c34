// The read-only text view: links take their look in the appearance it draws in, and a click
// on a link, pressed and let go on it, reaches the owner with the link and the index clicked.
#include "platform/ui/application.h"
#include "platform/ui/offscreen_server.h"
#include "platform/ui/text_view.h"
#include "platform/ui/window.h"
#include "tests/support/ui_fonts.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace mw::ui {
namespace {

// One call of the link handler. Equality lets whole logs be compared, and GoogleTest finds
// `PrintTo` by its name and uses it to show the entries when a comparison fails.
struct Clicked {
    std::string link;
    int index;
    friend bool operator==(const Clicked &, const Clicked &) = default;
    friend void PrintTo(const Clicked &c, std::ostream *os) { *os << c.link << " @" << c.index; }
};

// A 300 × 60 view at the top left of a 300 × 100 window at (100, 100) on the screen, holding
// full blocks (ink over their whole advance): "█████ █████" with the second word a link.
class UiTextView : public ::testing::Test {
  protected:
    void SetUp() override {
        // Fonts come first, because both the text set below and the measured block width depend on
        // them.
        mwtest::useAppFonts();
        window_.setContentView(View::make());
        window_.setOpaque(false);
        window_.setBackgroundColour({0, 0, 0, 0});
        window_.contentView()->setFlipped(true);
        view_->setFrame(Rect::make(0, 0, 300, 60));
        window_.contentView()->addSubview(view_);
        AttributedText t = AttributedText::plain(kBlocks, Font::system(20), {1, 0, 0, 1});
        TextAttributes link;
        link.link = "https://example.invalid/terms";
        t.add({6, 5}, link);
        view_->setAttributedText(std::move(t));
        view_->setLinkHandler([this](TextView &v, const std::string &l, int index) {
            // The handler is passed the view that was clicked, and each call checks that it is
            // this one.
            EXPECT_EQ(&v, view_.get());
            clicked_.push_back({l, index});
        });
        block_ = measureText("\u2588", Font::system(20)).width;
        window_.makeKeyAndOrderFront();
    }
    // A point of the view (y down) on the screen (y up).
    Point onScreen(double x, double y) const { return {100 + x, 100 + 100 - y}; }
    void click(Point down, Point up) {
        server_.injectMouse(Event::Type::leftMouseDown, onScreen(down.x, down.y));
        server_.injectMouse(Event::Type::leftMouseUp, onScreen(up.x, up.y));
    }
    // The centre of character `i` of the text, on the first line.
    Point blockCentre(int i) const {
        // Measures the first n characters, with the space at index 5. The centre of character 7 is
        // then the mean of the widths of 7 and of 8 characters, and y = 12 lies within the first
        // line.
        auto upTo = [](int n) {
            std::string out;
            for (int k = 0; k < n; ++k)
                out += k == 5 ? " " : "\u2588";
            return measureText(out, Font::system(20)).width;
        };
        return {(upTo(i) + upTo(i + 1)) / 2, 12};
    }
    Pixel at(Point p) {
        // The backing has to be brought up to date before it is read, or a change made since the
        // last drawing would not show. Its y goes up from the window's bottom, hence 100 - y.
        window_.updateBacking();
        return window_.backing()->pixelAt({p.x, 100 - p.y});
    }

    static constexpr const char *kBlocks = "\u2588\u2588\u2588\u2588\u2588 "
                                           "\u2588\u2588\u2588\u2588\u2588";
    // The application and the window both use the server, so it is declared first and destroyed
    // last.
    OffscreenWindowServer server_;
    Application app_{server_};
    Window window_{Rect::make(100, 100, 300, 100), StyleMask::borderless, &server_};
    std::shared_ptr<TextView> view_ = std::make_shared<TextView>();
    std::vector<Clicked> clicked_;
    double block_ = 0;
};

TEST_F(UiTextView, AClickOnALinkReachesTheOwnerWithTheLinkAndIndex) {
    // Blocks must have a real width, or the centres would fall too close together to tell the
    // characters apart.
    ASSERT_GT(block_, 4);
    // The index reported is that of the release, not of the press: down on 6 and up on 9 gives 9.
    // Both ends must be on the link, otherwise nothing is reported. The last case is at y = 50,
    // still inside the 60-point view but below its single line.
    const struct {
        const char *name;
        Point down, up;
        std::vector<Clicked> want;
    } cases[] = {
        {"on the link", blockCentre(7), blockCentre(7), {{"https://example.invalid/terms", 7}}},
        {"let go elsewhere on the link",
         blockCentre(6),
         blockCentre(9),
         {{"https://example.invalid/terms", 9}}},
        {"plain text", blockCentre(2), blockCentre(2), {}},
        {"pressed on text, let go on the link", blockCentre(2), blockCentre(7), {}},
        {"pressed on the link, let go on text", blockCentre(7), blockCentre(2), {}},
        {"below the text", {blockCentre(7).x, 50}, {blockCentre(7).x, 50}, {}},
    };
    for (const auto &c : cases) {
        // The log is emptied for each case, so a click reported by an earlier one can't count for
        // the next.
        clicked_.clear();
        click(c.down, c.up);
        EXPECT_EQ(clicked_, c.want) << c.name;
    }
    EXPECT_FALSE(view_->isEditable());
}

TEST_F(UiTextView, LinksTakeTheirLookInTheAppearanceTheyDrawIn) {
    auto twoTone = [](std::string name, Colour light, Colour dark) {
        // The two colours are captured by value, because the function is kept and called after
        // this lambda has returned.
        return makeDynamicColour(std::move(name), [light, dark](Appearance a) {
            return bestMatchAquaOrDark(a) == AppearanceMatch::darkAqua ? dark : light;
        });
    };
    auto look = twoTone("link ink", {0, 0, 1, 1}, {0, 1, 0, 1});
    view_->setLinkTextAttributes({look, true});
    auto base = twoTone("text ink", {0, 0, 0, 1}, {1, 1, 1, 1});
    // Replaces the red that the text was created with, while the link keeps the look set above.
    view_->setTextColour(base);
    for (Appearance a : {Appearance::light, Appearance::dark}) {
        SCOPED_TRACE(a == Appearance::light ? "light" : "dark");
        // The text is not set again after the change, so the new pixels must come from resolving
        // the same dynamic colours anew. For the link, blue in light becomes green in dark.
        window_.setAppearance(a);
        // Character 8 is in the middle of the linked word and character 1 is in the plain one.
        Pixel link = at(blockCentre(8)), text = at(blockCentre(1));
        Colour l = look->resolve(a), t = base->resolve(a);
        EXPECT_NEAR(link.g, l.g * 255, 3);
        EXPECT_NEAR(link.b, l.b * 255, 3);
        EXPECT_NEAR(text.r, t.r * 255, 3);
        EXPECT_NEAR(text.g, t.g * 255, 3);
    }
}

} // namespace
} // namespace mw::ui
