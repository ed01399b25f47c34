// The ready card laid out and drawn into real ARGB32 bitmaps with the app's own fonts.
#include "receiver/display/ready/card_crops.h"
#include "receiver/display/ready/card_drawing.h"
#include "receiver/display/ready/scene_renderer_ops.h"
#include "receiver/display/text_cut.h"

#include "tests/support/ui_fonts.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {

mw_ready_texts texts(const char *line = "Open Marlowave on your Mac to start.", int dark = 0) {
    mw_ready_texts t{};
    snprintf(t.title, sizeof t.title, "%s", "Ready for your Mac");
    snprintf(t.line, sizeof t.line, "%s", line);
    t.cable = 1;
    snprintf(t.computer_name, sizeof t.computer_name, "%s", "Studio iMac");
    snprintf(t.cable_label, sizeof t.cable_label, "%s", "Cable");
    snprintf(t.connection, sizeof t.connection, "%s", "Connected");
    snprintf(t.name_label, sizeof t.name_label, "%s", "Name");
    t.dark = dark;
    return t;
}

const char kLong[] =
    "This status line goes on and on, far longer than one line of the card can hold, so that it "
    "wraps once, then twice, and then a third time, and still there is more of it left to say "
    "about the Mac and the cable, more than three lines of the card could ever show at once.";

// A card drawn into one bitmap of its crop.
struct Drawn {
    mw_card_geometry g{};
    int stride = 0;
    std::vector<uint8_t> px;

    explicit Drawn(const mw_ready_texts &t, int w = 800, int h = 558) {
        EXPECT_EQ(mw_card_layout(MW_CARD_READY, w, h, &t, &g), 1);
        stride = int(g.crop[0].w) * 4;
        px.assign(size_t(stride) * size_t(g.crop[0].h), 0);
        EXPECT_EQ(mw_card_render_crop(px.data(), stride, MW_CARD_READY, 0, &t, &g), 0);
    }
    // The pixel at card point (x, y), as 0xRRGGBB (premultiplied, so over black), and its alpha.
    uint32_t rgb(double x, double y, int *alpha = nullptr) const {
        int X = int(g.origin_x + x * g.scale - g.crop[0].x);
        int Y = int(g.origin_y + y * g.scale - g.crop[0].y);
        const uint8_t *p = &px[size_t(Y) * size_t(stride) + size_t(X) * 4];
        if (alpha) *alpha = p[3];
        return uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
    }
    // Panel top in points.
    double panel_top(const mw_ready_texts &t) const {
        double end = 143 + 16 * g.lines;
        if (t.updating)
            end += 18;
        else if (t.install_label[0])
            end += 40;
        return end + 18;
    }
};

class Card : public ::testing::Test {
  protected:
    void SetUp() override { mwtest::useAppFonts(); }
};

TEST_F(Card, LayoutScalesAndCentresTheCard) {
    struct Case {
        int w, h;
        const char *line;
        int updating;
        const char *install;
        double scale, ox, oy, height_pt;
    } cases[] = {
        {800, 558, "Open Marlowave on your Mac to start.", 0, "", 2, 0, 0, 279},
        {800, 600, "Open Marlowave on your Mac to start.", 0, "", 2, 0, 21, 279},
        {800, 622, kLong, 0, "", 2, 0, 0, 311},
        {800, 594, "Downloading…", 1, "", 2, 0, 0, 297},
        {800, 638, "Marlowave Display 2.1 is ready to install.", 0, "Install and Relaunch", 2, 0, 0,
         319},
        {1600, 558, "Open Marlowave on your Mac to start.", 0, "", 2, 400, 0, 279},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " " << c.line);
        mw_ready_texts t = texts(c.line);
        t.updating = c.updating;
        snprintf(t.install_label, sizeof t.install_label, "%s", c.install);
        EXPECT_DOUBLE_EQ(mw_card_height(&t), c.height_pt);
        mw_card_geometry g{};
        ASSERT_EQ(mw_card_layout(MW_CARD_READY, c.w, c.h, &t, &g), 1);
        EXPECT_FLOAT_EQ(g.scale, float(c.scale));
        EXPECT_FLOAT_EQ(g.origin_x, float(c.ox));
        EXPECT_FLOAT_EQ(g.origin_y, float(c.oy));
        // The crop is the card grown by a pixel, kept inside the drawable.
        EXPECT_FLOAT_EQ(g.crop[0].x, float(std::max(0.0, c.ox - 1)));
        EXPECT_FLOAT_EQ(g.crop[0].y, float(std::max(0.0, c.oy - 1)));
        EXPECT_LE(g.crop[0].y + g.crop[0].h, float(c.h));
        EXPECT_GE(g.crop[0].y + g.crop[0].h, float(c.oy + c.height_pt * c.scale));
        // Five bands cover the crop top to bottom, in order, none empty.
        float at = g.crop[0].y;
        for (int i = 0; i < MW_CARD_BANDS; ++i) {
            EXPECT_FLOAT_EQ(g.band_top[i], at) << "band " << i;
            EXPECT_GT(g.band_height[i], 0.0f) << "band " << i;
            at += g.band_height[i];
        }
        EXPECT_FLOAT_EQ(at, g.crop[0].y + g.crop[0].h);
        // The title/line edge falls between the title's box and the line's.
        EXPECT_FLOAT_EQ(g.band_top[2], float(std::floor(c.oy + 140 * c.scale)));
        EXPECT_EQ(g.install.w > 0, c.install[0] != 0);
    }
    mw_ready_texts t = texts();
    mw_card_geometry g{};
    EXPECT_EQ(mw_card_layout(0, 800, 558, &t, &g), 0);
    EXPECT_EQ(mw_card_layout(MW_CARD_READY, 0, 558, &t, &g), 0);
    EXPECT_EQ(mw_card_layout(MW_CARD_READY, 800, -1, &t, &g), 0);
}

TEST_F(Card, ALongLineShowsThreeLinesAndTheCardGrowsOnce) {
    mw_ready_texts t = texts(kLong);
    EXPECT_EQ(mw_card_line_count(&t), 3);
    EXPECT_DOUBLE_EQ(mw_card_height(&t), 311);
    mw_ready_texts empty = texts("");
    EXPECT_EQ(mw_card_line_count(&empty), 1);
    EXPECT_DOUBLE_EQ(mw_card_height(&empty), 279);
}

TEST_F(Card, PixelsTheCardFixes) {
    for (int dark = 0; dark <= 1; ++dark) {
        SCOPED_TRACE(dark ? "dark" : "light");
        mw_ready_texts t = texts("Downloading…", dark);
        t.updating = 1;
        t.progress = 0.01;
        Drawn d(t);
        int a = 0;
        // The illustration's screen, far from the glow: its fill in both appearances.
        EXPECT_EQ(d.rgb(148 + 20 * 0.65, 6 + 18 * 0.65, &a), 0x16110Du);
        EXPECT_EQ(a, 255);
        // The panel, away from its texts.
        double pt = d.panel_top(t);
        EXPECT_EQ(d.rgb(200, pt + 20, &a), dark ? 0x2A2826u : 0xFFFFFFu);
        EXPECT_EQ(a, 255);
        // The progress: 4 points of fill at 0.01, the track after them.
        double track_y = 143 + 16 + 12 + 2;
        EXPECT_EQ(d.rgb(92, track_y), dark ? 0xE6E0D6u : 0x2B2622u);
        EXPECT_EQ(d.rgb(96, track_y), dark ? 0x3A3734u : 0xE4DFD7u);
        // The pill: its fill at 0.12 over the panel, left of its text.
        double px = (d.g.pill.x - d.g.origin_x) / d.g.scale + 3;
        double py = (d.g.pill.y - d.g.origin_y) / d.g.scale + 10;
        uint32_t pill = dark ? 0x5FD08F : 0x34A853, panel = dark ? 0x2A2826 : 0xFFFFFF;
        uint32_t got = d.rgb(px, py);
        for (int shift = 0; shift <= 16; shift += 8) {
            double want = ((pill >> shift) & 0xff) * 0.12 + ((panel >> shift) & 0xff) * 0.88;
            EXPECT_NEAR(double((got >> shift) & 0xff), want, 1.5) << "channel at " << shift;
        }
        // Outside the card's drawing the crop stays clear.
        EXPECT_EQ(d.rgb(2, 2, &a), 0u);
        EXPECT_EQ(a, 0);
    }
}

// The card as the standby holds it, on SDL's software renderer through the renderer table:
// its crop on the window colour, then the cable coming in answered after 1.1 s with a ripple
// round the pill that is gone once the answer is done.
TEST_F(Card, TheStandbyDrawsTheCardAndItsAnswerThroughTheRendererTable) {
    SDL_Surface *surface =
        SDL_CreateRGBSurfaceWithFormat(0, 800, 558, 32, SDL_PIXELFORMAT_ARGB8888);
    ASSERT_NE(surface, nullptr);
    SDL_Renderer *renderer = SDL_CreateSoftwareRenderer(surface);
    ASSERT_NE(renderer, nullptr);
    const mw_ready_renderer_ops *ops = mw_ready_scene_renderer_ops();
    void *scene = ops->create(renderer);
    ASSERT_NE(scene, nullptr);
    EXPECT_EQ(ops->premultiplied(scene), 0);

    mw_scene_layout l;
    mw_scene_layout_reset(&l, 800, 558, 0);
    mw_scene_state st{};
    mw_scene_set_kind(&st, MW_SCENE_WINDOW, 0, 0);
    mw_ready_texts before = texts("Plug the cable into your Mac.");
    before.cable = 0;
    snprintf(before.connection, sizeof before.connection, "%s", "Not connected");
    mw_card_geometry g{};
    int laid_out = 0;
    double mpx = 0;
    ASSERT_EQ(
        mw_ready_card_upload(ops, scene, MW_READY_SCREEN, 800, 558, &before, &g, &laid_out, &mpx),
        1);
    EXPECT_EQ(laid_out, 1);
    EXPECT_NEAR(mpx, 800 * 558 / 1e6, 0.05);
    mw_ready_card_to_layout(&g, &l);

    auto draw = [&](double now) {
        mw_scene_item items[MW_SCENE_LIST_CAPACITY];
        ops->draw(scene, items, mw_scene_build(&st, &l, items, MW_SCENE_LIST_CAPACITY, now));
        SDL_RenderFlush(renderer);
    };
    auto at = [&](int x, int y) {
        const uint8_t *p = static_cast<const uint8_t *>(surface->pixels) +
                           size_t(y) * size_t(surface->pitch) + size_t(x) * 4;
        return uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
    };
    draw(0);
    EXPECT_EQ(at(400, 2), 0xF4F2EFu); // the window colour over the card's clear margin
    EXPECT_EQ(at(400, 2 * int(143 + 16 + 18 + 20)), 0xFFFFFFu); // the panel

    mw_ready_card_to_outgoing(ops, scene, &l);
    EXPECT_EQ(l.crop_count[MW_READY_SCREEN], 0);
    EXPECT_EQ(l.crop_count[MW_ANSWER_SCREEN], 1);
    mw_ready_texts after = texts();
    ASSERT_EQ(
        mw_ready_card_upload(ops, scene, MW_READY_SCREEN, 800, 558, &after, &g, &laid_out, &mpx),
        1);
    mw_ready_card_to_layout(&g, &l);
    const char *reason = nullptr;
    st.answer =
        mw_ready_answer_begin(ops, scene, after.cable, before.cable, &g.pill, &l, 0, &reason);
    EXPECT_STREQ(reason, "the cable is in");
    EXPECT_EQ(st.answer.delay, 1.1);
    ASSERT_EQ(st.answer.ripple, 1);
    EXPECT_EQ(l.crop_count[MW_ANSWER_SCREEN], 2);
    EXPECT_EQ(l.ripple_frames, 15); // ceil(7 x 2) rings and the empty frame

    // Just left of the pill, inside the ripple's box: panel white, green while it ripples.
    const int rx = int(g.pill.x) - 3, ry = int(g.pill.y + g.pill.h / 2);
    draw(0.5);
    EXPECT_EQ(at(rx, ry), 0xFFFFFFu);
    draw(1.1 + 0.14 + 0.3);
    uint32_t ripple = at(rx, ry);
    EXPECT_NE(ripple, 0xFFFFFFu);
    EXPECT_GT(ripple >> 8 & 0xff, ripple >> 16 & 0xff); // greener than red
    draw(1.1 + 0.74);
    EXPECT_EQ(at(rx, ry), 0xFFFFFFu);

    // A line that changes with the cable already in answers at once, without a ripple.
    mw_answer again = mw_ready_answer_begin(ops, scene, 1, 1, &g.pill, &l, 3, &reason);
    EXPECT_STREQ(reason, "its line changes");
    EXPECT_EQ(again.delay, 0.0);
    EXPECT_EQ(again.ripple, 0);

    ops->destroy(scene);
    SDL_DestroyRenderer(renderer);
    SDL_FreeSurface(surface);
}

TEST_F(Card, ProgressZeroDrawsOnlyTheTrack) {
    mw_ready_texts t = texts("Installing…");
    t.updating = 1;
    t.progress = 0;
    Drawn d(t);
    EXPECT_EQ(d.rgb(92, 143 + 16 + 12 + 2), 0xE4DFD7u);
}

TEST_F(Card, ALongNameEndsInAnEllipsisClearOfItsLabel) {
    mw_ready_texts t = texts();
    snprintf(t.computer_name, sizeof t.computer_name, "%s",
             "The Very Long Name Of The Computer In The Studio Upstairs By The Window");
    Drawn d(t);
    EXPECT_EQ(d.g.name_cut, 1);
    double label_right = d.g.name_label.x + d.g.name_label.w;
    EXPECT_GE(d.g.name.x, label_right + 12 * d.g.scale - 1);
    EXPECT_LE(d.g.name.x + d.g.name.w, d.g.origin_x + 364 * d.g.scale + 0.5);
    // Nothing is drawn between the label and the name: the panel shows through.
    double row = (d.panel_top(t) + 40 + 20);
    for (double x = (label_right - d.g.origin_x) / d.g.scale + 3;
         x < (d.g.name.x - d.g.origin_x) / d.g.scale - 1; x += 0.5)
        EXPECT_EQ(d.rgb(x, row), 0xFFFFFFu) << "at " << x;

    mw_ready_texts short_name = texts();
    Drawn s(short_name);
    EXPECT_EQ(s.g.name_cut, 0);
}

TEST_F(Card, TitleShrinksThenIsCut) {
    mw_ready_texts t = texts();
    snprintf(t.title, sizeof t.title, "%s",
             "A title so long that even at a smaller size it cannot fit on one line of the card");
    Drawn d(t);
    // It still draws and nothing spills past the card's text width.
    int a = 0;
    d.rgb(10, 125, &a);
    EXPECT_EQ(a, 0);
    d.rgb(390, 125, &a);
    EXPECT_EQ(a, 0);
}

TEST(TextCut, CutsAtWholeCharactersAndRepairsBadBytes) {
    struct Case {
        std::string in;
        size_t max;
        std::string want;
    } cases[] = {
        {"abc", 127, "abc"},
        {"ab\xc3\xa9", 3, "ab"}, // é would be split
        {"ab\xc3\xa9", 4, "ab\xc3\xa9"},
        {"a\xff"
         "b",
         127,
         "a\xef\xbf\xbd"
         "b"}, // a stray byte becomes U+FFFD
        {"a\xe2\x80", 127, "a\xef\xbf\xbd\xef\xbf\xbd"},
        {"\xf0\x9f\x98\x80x", 3, ""},
        {std::string(200, 'n'), 127, std::string(127, 'n')},
    };
    for (const Case &c : cases) {
        char out[512];
        size_t n = mw_text_copy_cut(out, sizeof out, c.in.data(), c.in.size(), c.max);
        EXPECT_EQ(std::string(out, n), c.want);
    }
}

TEST(TextCut, FilledValuesAreNeverScannedAgain) {
    char out[320];
    mw_text_fill_one(out, sizeof out, "%{name} is asleep. Wake %{name}.", "name", "%{name}%s", 319);
    EXPECT_STREQ(out, "%{name}%s is asleep. Wake %{name}%s.");
    std::string big(400, 'x');
    size_t n = mw_text_fill_one(out, sizeof out, "%{name} is asleep.", "name", big.c_str(), 319);
    EXPECT_EQ(n, 319u);
}

} // namespace
