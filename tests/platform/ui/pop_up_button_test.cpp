// The pop-up button on the offscreen server: the list opens over the button with the chosen
// item under the pointer, a click on an item chooses it and sends the action once, separators
// and Escape choose nothing, the arrow keys step over separators, and the button sizes itself
// to its widest title.

#include "platform/ui/pop_up_button.h"

#include "platform/ui/application.h"
#include "platform/ui/offscreen_server.h"
#include "platform/ui/text.h"
#include "platform/ui/window.h"
#include "tests/support/ui_fonts.h"

#include <gtest/gtest.h>

namespace {

using mw::ui::Event;
using mw::ui::PopUpButton;
using mw::ui::Rect;

class PopUp : public ::testing::Test {
  protected:
    void SetUp() override {
        mwtest::useAppFonts();
        button_ = std::make_shared<PopUpButton>();
        button_->addItem("System (English)", "auto");
        button_->addSeparator();
        button_->addItem("English", "en");
        button_->addItem("Italiano", "it");
        button_->setAction(
            [this](mw::ui::Control &) { sent_.push_back(button_->selectedItem()->represented); });
        button_->sizeToFit();
        button_->setFrame(Rect::make(40, 40, button_->frame().width(), button_->frame().height()));
        window_.setContentView(root_);
        root_->addSubview(button_);
        window_.makeKeyAndOrderFront();
    }
    // The middle of the button on the screen (y-up).
    mw::ui::Point buttonOnScreen() const {
        Rect r = *button_->convertRectTo(button_->bounds(), nullptr);
        Rect c = window_.contentRect();
        return {c.minX() + r.midX(), c.minY() + r.midY()};
    }
    void click(mw::ui::Point p) {
        server_.injectMouse(Event::Type::leftMouseDown, p);
        server_.injectMouse(Event::Type::leftMouseUp, p);
    }

    mw::ui::OffscreenWindowServer server_;
    mw::ui::Application app_{server_};
    mw::ui::Window window_{Rect::make(100, 100, 300, 200), mw::ui::StyleMask::titled, &server_};
    mw::ui::ViewRef root_ = mw::ui::View::make(Rect::make(0, 0, 300, 200));
    std::shared_ptr<PopUpButton> button_;
    std::vector<std::string> sent_;
};

TEST_F(PopUp, SizesToTheWidestTitleAndFindsItemsByWhatTheyStandFor) {
    double widest = mw::ui::measureText("System (English)", PopUpButton::font()).width;
    EXPECT_GE(button_->frame().width(), widest + 30);
    EXPECT_DOUBLE_EQ(button_->frame().height(), PopUpButton::height);
    EXPECT_EQ(button_->indexOfSelectedItem(), 0);
    EXPECT_EQ(button_->indexOfItemWithRepresented("it"), 3);
    EXPECT_EQ(button_->indexOfItemWithRepresented(""), -1); // the separator stands for nothing
    button_->selectItemAtIndex(1);                          // a separator: no choice
    EXPECT_EQ(button_->indexOfSelectedItem(), 0);
    button_->selectItemAtIndex(9);
    EXPECT_EQ(button_->indexOfSelectedItem(), 0);
    EXPECT_TRUE(sent_.empty());
}

TEST_F(PopUp, AClickOpensTheListOverTheButtonAndAClickOnAnItemChoosesIt) {
    button_->selectItemAtIndex(2);
    mw::ui::Point at = buttonOnScreen();
    click(at);
    ASSERT_TRUE(button_->isMenuOpen());
    mw::ui::Window *menu = button_->menuWindow();
    EXPECT_EQ(menu->level(), mw::ui::WindowLevel::popUpMenu);
    EXPECT_TRUE(menu->isKeyWindow());
    // The chosen row ("English") lies under the pointer: a click where the button was chooses it
    // again; the row below it is Italiano.
    EXPECT_TRUE(menu->frame().contains(at));
    click({at.x, at.y - PopUpButton::itemHeight});
    EXPECT_FALSE(button_->isMenuOpen());
    EXPECT_EQ(button_->indexOfSelectedItem(), 3);
    EXPECT_EQ(sent_, std::vector<std::string>{"it"});
    EXPECT_TRUE(window_.isKeyWindow());
}

TEST_F(PopUp, EscapeAndSeparatorsChooseNothing) {
    button_->performClick();
    ASSERT_TRUE(button_->isMenuOpen());
    server_.injectKey(Event::key(Event::Type::keyDown, mw::ui::KeyCode::escape));
    EXPECT_FALSE(button_->isMenuOpen());
    button_->performClick();
    button_->chooseItem(1); // the separator
    EXPECT_FALSE(button_->isMenuOpen());
    EXPECT_EQ(button_->indexOfSelectedItem(), 0);
    EXPECT_TRUE(sent_.empty());
}

TEST_F(PopUp, ArrowKeysStepOverSeparatorsAndStopAtTheEnds) {
    window_.makeFirstResponder(button_.get());
    auto key = [&](uint16_t code) { server_.injectKey(Event::key(Event::Type::keyDown, code)); };
    key(mw::ui::KeyCode::downArrow);
    key(mw::ui::KeyCode::downArrow);
    key(mw::ui::KeyCode::downArrow); // already the last
    key(mw::ui::KeyCode::upArrow);
    EXPECT_EQ(sent_, (std::vector<std::string>{"en", "it", "en"}));
    EXPECT_FALSE(button_->isMenuOpen());
}

TEST_F(PopUp, ADisabledButtonNeitherOpensNorSteps) {
    button_->setEnabled(false);
    click(buttonOnScreen());
    window_.makeFirstResponder(button_.get());
    server_.injectKey(Event::key(Event::Type::keyDown, mw::ui::KeyCode::downArrow));
    EXPECT_FALSE(button_->isMenuOpen());
    EXPECT_EQ(button_->indexOfSelectedItem(), 0);
    EXPECT_TRUE(sent_.empty());
}

// A disabled item (a heading) is shown but inert: never chosen first, stepped over by the keys
// on the button and in the list, and a click on it leaves the list open.
TEST_F(PopUp, DisabledItemsAreShownButNeverChosen) {
    button_->setItems({{"Cameras", "", false, false},
                       {"Front", "front", false, true},
                       {"Spare", "spare", false, false},
                       {"Back", "back", false, true}});
    EXPECT_EQ(button_->indexOfSelectedItem(), 1);
    button_->selectItemAtIndex(2);
    EXPECT_EQ(button_->indexOfSelectedItem(), 1);
    window_.makeFirstResponder(button_.get());
    auto key = [&](uint16_t code) { server_.injectKey(Event::key(Event::Type::keyDown, code)); };
    key(mw::ui::KeyCode::downArrow); // over "Spare" to "Back"
    key(mw::ui::KeyCode::upArrow);   // back to "Front", never the heading
    key(mw::ui::KeyCode::upArrow);
    EXPECT_EQ(sent_, (std::vector<std::string>{"back", "front"}));
    EXPECT_EQ(button_->indexOfSelectedItem(), 1);

    mw::ui::Point at = buttonOnScreen();
    click(at);
    ASSERT_TRUE(button_->isMenuOpen());
    click({at.x, at.y - PopUpButton::itemHeight}); // "Spare", under "Front"
    EXPECT_TRUE(button_->isMenuOpen());
    server_.injectKey(Event::key(Event::Type::keyDown, mw::ui::KeyCode::escape));
    EXPECT_FALSE(button_->isMenuOpen());
    EXPECT_EQ(button_->indexOfSelectedItem(), 1);
    EXPECT_EQ(sent_.size(), 2u);

    // Nothing to choose: the list still opens, with nothing chosen.
    button_->setItems({{"No camera", "", false, false}});
    EXPECT_EQ(button_->indexOfSelectedItem(), -1);
    button_->performClick();
    EXPECT_TRUE(button_->isMenuOpen());
    button_->chooseItem(0);
    EXPECT_FALSE(button_->isMenuOpen());
    EXPECT_EQ(sent_.size(), 2u);
}

} // namespace
