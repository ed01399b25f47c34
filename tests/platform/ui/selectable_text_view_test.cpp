/*
 * Drives a selectable text view with injected mouse and key events and checks what it selects,
 * copies and reports as a link. The fixture shows the view in a window on an off-screen server and
 * logs what the two handlers receive in `copied` and `links`. Tests aim the mouse through
 * `screenAt`, which searches the view's own layout for a UTF-16 index, so the points follow the
 * font and the text now set.
 */
#include "platform/ui/selectable_text_view.h"

#include "platform/ui/offscreen_server.h"
#include "platform/ui/utf16.h"
#include "tests/support/ui_fonts.h"

#include <gtest/gtest.h>

#include <climits>

namespace mw::ui {
namespace {

using T = Event::Type;

struct Selectable : ::testing::Test {
    void SetUp() override {
        mwtest::useAppFonts();
        window.setContentView(View::make());
        window.contentView()->setFlipped(true);
        view->setFrame(Rect::make(0, 0, 300, 40));
        // In UTF-16 units "Read" is 0 to 3, "terms" 9 to 13, the quoted n 15 to 17, the two
        // Chinese characters 19 and 20, and the whole text 26 long. The tests' indices rest on
        // this count, so a change to the text moves them.
        AttributedText text =
            AttributedText::plain("Read the terms ’n’ 中文 here", Font::system(13));
        TextAttributes link;
        link.link = "https://corvex.invalid/terms";
        text.add({9, 5}, link);
        view->setAttributedText(text);
        view->setCopyHandler([this](const std::string &t) { copied.push_back(t); });
        view->setLinkHandler([this](TextView &, const std::string &l, int) { links.push_back(l); });
        window.contentView()->addSubview(view);
        window.makeKeyAndOrderFront();
    }
    // The middle of the character at a UTF-16 index, on the screen.
    Point screenAt(int index) {
        // Taken afresh on each call, because a test may have replaced the text since the last one.
        TextLayout layout = view->textLayout();
        for (double x = 0.5; x < 300; x += 0.5)
            if (layout.indexAtPoint({x, 8}) == index) {
                // The first x that hits the character is kept while x walks on to the last one
                // that does; their mean is the middle, to within the half-point step.
                double from = x;
                while (layout.indexAtPoint({x + 0.5, 8}) == index)
                    x += 0.5;
                // The view is flipped and the screen is not, so 8 points below the top becomes the
                // content height less 8. The window's left edge is at 0, so x needs no shift.
                return {(from + x) / 2, window.contentRect().height() - 8};
            }
        ADD_FAILURE() << "no character " << index;
        return {};
    }
    // Declared before the window, which holds its address: members are destroyed in reverse order,
    // so the window goes first.
    OffscreenWindowServer server;
    Window window{Rect::make(0, 0, 300, 40), StyleMask::titled, &server};
    std::shared_ptr<SelectableTextView> view = std::make_shared<SelectableTextView>();
    std::vector<std::string> copied, links;
};

TEST_F(Selectable, IndexAtPointCountsUtf16) {
    EXPECT_TRUE(view->isSelectable());
    EXPECT_FALSE(view->isEditable());
    // "’" and each Chinese character are one UTF-16 unit of three bytes.
    TextLayout layout = view->textLayout();
    EXPECT_EQ(layout.indexAtPoint({screenAt(20).x, 8}), 20);
    EXPECT_EQ(view->characterIndexAt({screenAt(15).x, 8}), 15);
    // Past the end of the line there is no character, and the answer is empty rather than the
    // nearest index.
    EXPECT_EQ(view->characterIndexAt({290, 8}), std::nullopt);
    EXPECT_EQ(view->cursorAt({screenAt(10).x, 8}), CursorKind::pointingHand);
    EXPECT_EQ(view->cursorAt({screenAt(2).x, 8}), CursorKind::iBeam);
    EXPECT_EQ(view->cursorAt({290, 30}), CursorKind::arrow);
}

TEST_F(Selectable, DragSelectsAndCommandCCopies) {
    server.injectMouse(T::leftMouseDown, screenAt(15));
    server.injectMouse(T::leftMouseDragged, screenAt(18));
    server.injectMouse(T::leftMouseDragged, screenAt(20));
    server.injectMouse(T::leftMouseUp, screenAt(20));
    // Both end characters count: from 15 up to and including 20 is six units.
    EXPECT_EQ(view->selectedRange(), (TextRange{15, 6}));
    EXPECT_EQ(view->selectedText(), "’n’ 中文");
    EXPECT_TRUE(links.empty()); // a drag over text is no click
    std::vector<Rect> rects = view->selectionRects();
    ASSERT_EQ(rects.size(), 1u);
    // The rectangle starts at the character's left edge while `screenAt` gives its middle, so the
    // tolerance has to cover half a character. The same holds for the right edge, where a Chinese
    // character is wider.
    EXPECT_NEAR(rects[0].minX(), screenAt(15).x, 6);
    EXPECT_NEAR(rects[0].maxX(), screenAt(20).x, 8);
    server.injectKey(Event::key(T::keyDown, 8, "c", Modifier::command));
    ASSERT_EQ(copied.size(), 1u);
    EXPECT_EQ(copied[0], "’n’ 中文");
    // Backwards from the anchor.
    server.injectMouse(T::leftMouseDown, screenAt(4));
    server.injectMouse(T::leftMouseDragged, screenAt(0));
    server.injectMouse(T::leftMouseUp, screenAt(0));
    EXPECT_EQ(view->selectedText(), "Read");
}

TEST_F(Selectable, AClickOnALinkGoesToItsOwnerAndSelectsNothing) {
    server.injectMouse(T::leftMouseDown, screenAt(11));
    server.injectMouse(T::leftMouseUp, screenAt(11));
    EXPECT_EQ(links, std::vector<std::string>{"https://corvex.invalid/terms"});
    EXPECT_EQ(view->selectedRange().length, 0);
    // With nothing selected `copy` returns false and the handler is not called.
    EXPECT_FALSE(view->copy());
    EXPECT_TRUE(copied.empty());
}

// A forward drag takes in the whole character under the mouse: an accent that follows its
// letter, or both halves of a character beyond the first 65536.
TEST_F(Selectable, AForwardDragTakesWholeCharacters) {
    struct Case {
        const char *text;
        int upTo;
        TextRange range;
        const char *selected;
    } cases[] = {{"Cafe\u0301 ok", 3, {0, 5}, "Cafe\u0301"},
                 {"a\U0001D11Eb c", 1, {0, 3}, "a\U0001D11E"}};
    for (const Case &c : cases) {
        view->setAttributedText(AttributedText::plain(c.text, Font::system(13)));
        server.injectMouse(T::leftMouseDown, screenAt(0));
        server.injectMouse(T::leftMouseDragged, screenAt(c.upTo));
        server.injectMouse(T::leftMouseUp, screenAt(c.upTo));
        EXPECT_EQ(view->selectedRange(), c.range) << c.text;
        EXPECT_EQ(view->selectedText(), c.selected) << c.text;
    }
}

// Bytes that are not UTF-8 are shown as U+FFFD, one unit each: the copy is what was shown
// and selected, never the raw bytes.
TEST_F(Selectable, TheCopyOfBadBytesIsWhatWasShown) {
    // The literal is split because b and c are hex digits and would otherwise be read as part of
    // the \xff escape.
    view->setAttributedText(AttributedText::plain("a\xff"
                                                  "bc",
                                                  Font::system(13)));
    view->setSelectedRange({0, 3});
    ASSERT_TRUE(view->copy());
    ASSERT_EQ(copied.size(), 1u);
    EXPECT_EQ(copied[0], "a\uFFFDb");
}

// A range asked for out of bounds is cut to the text, whatever its numbers.
TEST_F(Selectable, AnOutOfRangeSelectionIsCutToTheText) {
    struct Case {
        TextRange asked, got;
    } cases[] = {{{5, INT_MAX}, {5, 21}},
                 {{INT_MAX, INT_MAX}, {26, 0}},
                 {{-4, 6}, {0, 2}},
                 {{INT_MIN, INT_MAX}, {0, 0}},
                 {{3, -2}, {3, 0}}};
    for (const Case &c : cases) {
        view->setSelectedRange(c.asked);
        EXPECT_EQ(view->selectedRange(), c.got) << c.asked.location << " " << c.asked.length;
    }
}

} // namespace
} // namespace mw::ui
