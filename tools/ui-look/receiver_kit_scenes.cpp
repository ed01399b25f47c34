/*
 * Lays out the receiver's controls, rows, preferences, first-run views and card on an offscreen
 * window server and returns each scene as one layer holding the composed desktop. A builder makes
 * a Stage of its scene's size, places real views on the stage's content view and ends with
 * picture(), which shows the window and takes the pixels. What is to be seen must therefore be set
 * up before that call. None of the builders reads the time option. The stage sizes are repeated in
 * the table at the end, from which main sizes its surface, so the two have to agree. The
 * application's resources folder is shared by the whole process, and the builders that switch it
 * put it back.
 */
#include "tools/ui-look/receiver_kit_scenes.h"

#include "platform/ui/offscreen_server.h"
#include "platform/ui/resources.h"
#include "platform/ui/surface.h"
#include "receiver/uikit/card_views.h"
#include "receiver/uikit/controls.h"
#include "receiver/uikit/glyphs/glyphs.h"
#include "receiver/uikit/palette.h"
#include "receiver/uikit/prefs_views.h"
#include "receiver/uikit/rows.h"
#include "receiver/uikit/setup_art.h"
#include "receiver/uikit/setup_views.h"

namespace uilook {

using mw::ui::Rect;
using mw::ui::ViewRef;

namespace {

// One screen with one window that fills it, living as long as the builder that made it. The server
// is declared before the window because the window holds a pointer to it and has to be destroyed
// first.
struct Stage {
    mw::ui::OffscreenWindowServer server;
    std::unique_ptr<mw::ui::Window> window;
    mw::ui::Size size;

    Stage(const SceneOptions &o, mw::ui::Size s) : size(s) {
        // The screen is exactly as large as the stage and carries the chosen scale, so the server
        // composes at the scale the finished picture will have.
        server.setScreens({{Rect{{0, 0}, s}, Rect{{0, 0}, s}, o.scale, "look"}});
        window = std::make_unique<mw::ui::Window>(Rect{{0, 0}, s}, mw::ui::StyleMask::borderless,
                                                  &server);
        window->setHasShadow(false);
        window->setAppearance(o.appearance);
        window->setBackgroundColour(mw_ui_colour_resolve(MW_UI_WINDOW, o.appearance));
        auto content = mw::ui::View::make();
        // Flipped, so y grows downwards from the top; the coordinates given to put() count on it.
        content->setFlipped(true);
        window->setContentView(content);
    }
    const ViewRef &content() const { return window->contentView(); }
    // Places a view at its intrinsic size unless a positive width or height is given; each of the
    // two falls back on its own. The frame is set here, so callers read its width after this call
    // to find where the next view goes.
    void put(const ViewRef &v, double x, double y, double w = -1, double h = -1) {
        mw::ui::Size s = v->intrinsicContentSize();
        v->setFrame(Rect::make(x, y, w > 0 ? w : s.width, h > 0 ? h : s.height));
        content()->addSubview(v);
    }
    // The window is ordered in only now, when the builder has placed its views, and the server
    // then composes it. The pixels are moved into shared ownership, so the returned layer outlives
    // the stage. The grey desktop lies behind a window that covers the whole screen.
    mw::ui::LayerRef picture() {
        window->orderFront();
        auto pixels = std::make_shared<mw::ui::Surface>(server.compose({0.5, 0.5, 0.5, 1}));
        auto root = mw::ui::Layer::make("desktop");
        root->setActionsEnabled(false);
        root->setFrame(Rect{{0, 0}, size});
        root->setContents(mw::ui::Image::fromSurface(pixels));
        return root;
    }
};

mw::ui::LayerRef controlsScene(const SceneOptions &o) {
    Stage s(o, {420, 220});
    double x = 16;
    // Runs through the four combinations: off and on enabled, then off and on disabled, at x 16,
    // 60, 104 and 148.
    for (int i = 0; i < 4; ++i) {
        auto sw = std::make_shared<MVSwitch>();
        sw->setOn(i % 2 == 1);
        sw->setEnabled(i < 2);
        s.put(sw, x, 16);
        x += 44;
    }
    x = 16;
    // After the loop x stands past the third button, and the disabled one continues the row from
    // there.
    for (long size : {0L, 1L, 2L}) {
        auto b = MVPrimaryButton::make("Continue", size);
        s.put(b, x, 52);
        x += b->frame().width() + 12;
    }
    auto disabled = MVPrimaryButton::make("Disabled", 1);
    disabled->setEnabled(false);
    s.put(disabled, x, 52);
    auto pressed = MVPrimaryButton::make("Pressed", 1);
    // The pressed look is set directly, as no mouse event takes place here.
    pressed->setHighlighted(true);
    s.put(pressed, 16, 96);
    x = 16;
    // A braced list in a loop needs one element type, hence the explicit conversion of the pass to
    // a pill pointer.
    for (auto pill :
         {MVPill::okPill("Paired"), MVPill::amberPill("Waiting"), MVPill::badPill("Refused"),
          MVPill::neutralPill("Off"), std::shared_ptr<MVPill>(MVPass::passWithText("Passed"))}) {
        s.put(pill, x, 140);
        x += pill->frame().width() + 8;
    }
    s.put(std::make_shared<MVTag>(), 16, 180);
    s.put(std::make_shared<MVTile>(0), 90, 174);
    return s.picture();
}

mw::ui::LayerRef rowsScene(const SceneOptions &o) {
    Stage s(o, {380, 330});
    s.put(std::make_shared<MVSectionHeader>("Picture"), 16, 16, 348, 18);
    auto tagged = MVRowView::make("Colour correction", "Fixes the panel's tint and uniformity.",
                                  {std::make_shared<MVSwitch>()});
    tagged->setTagView(std::make_shared<MVTag>());
    auto on = std::make_shared<MVSwitch>();
    on->setOn(true);
    auto tile = std::make_shared<MVRowView>("Keep the display awake", "",
                                            std::make_shared<MVTile>(1), std::vector<ViewRef>{on});
    auto hint = std::make_shared<MVHintRow>("Not paired.", "Pair this Mac to show its screen here.",
                                            MVPrimaryButton::make("Pair", 0));
    auto group = std::make_shared<MVGroupView>(std::vector<ViewRef>{tagged, tile, hint});
    // The height is asked for only once the group has its width of 348. The 10 is a placeholder
    // that the next line replaces.
    group->setFrame(Rect::make(16, 40, 348, 10));
    group->setFrame(Rect::make(16, 40, 348, group->intrinsicContentSize().height));
    s.content()->addSubview(group);
    mw_prefs_relayout(group.get());
    // Placed from the group's bottom edge, so it has to come after the group has its final height.
    s.put(std::make_shared<MVFootnote>("Changes apply at once."), 16, group->frame().maxY() + 6,
          348, 16);
    return s.picture();
}

mw::ui::LayerRef prefsScene(const SceneOptions &o) {
    Stage s(o, {620, 300});
    auto pane = std::make_shared<PrefsPane>();
    auto header = std::make_shared<PrefsHeaderRow>(
        "Studio iMac", "Shows the Mac's screen full screen and plays its sound.",
        MVPill::okPill("Connected"));
    auto group = std::make_shared<MVGroupView>(std::vector<ViewRef>{
        MVRowView::make("Start at login", std::make_shared<MVSwitch>()),
        MVRowView::make("Show the brightness display", std::make_shared<MVSwitch>())});
    auto line = std::make_shared<PrefsLineRow>("Forget every paired Mac and start again.",
                                               MVPrimaryButton::make("Reset", 1));
    pane->setItems({header, std::make_shared<MVSectionHeader>("General"), group,
                    std::make_shared<MVFootnote>("The receiver starts with this account."), line});
    // Five numbers for the five items above; adding or removing an item means changing both lists.
    pane->setGaps({0, 16, 6, 6, 10});
    pane->setFrame(Rect::make(0, 0, 620, 300));
    s.content()->addSubview(pane);
    // Arranged last, when the items, the gaps and the frame are all known.
    pane->arrange();
    return s.picture();
}

// The seven glyphs in their tiles, then stroked alone at 18, 22 and 36 points.
mw::ui::LayerRef glyphsScene(const SceneOptions &o) {
    Stage s(o, {420, 180});
    // The colour is resolved here for the scene's appearance and copied into the callback, which
    // receives only a canvas and a rectangle.
    const mw::ui::Colour ink = mw_ui_colour_resolve(MW_UI_TEXT1, o.appearance);
    // Tiles stand 56 apart, so the seventh starts at 16 + 6 × 56 = 352, inside the width of 420.
    // The strokes below use the same columns and line up with them.
    for (int g = 0; g < MW_GLYPH_COUNT; ++g)
        s.put(std::make_shared<MVTile>(g), 16 + g * 56, 16);
    auto strokes = mw::ui::View::make(Rect::make(0, 56, 420, 124), "glyph strokes");
    strokes->setFlipped(true);
    strokes->setDrawCallback([ink](mw::ui::Canvas &canvas, const Rect &) {
        // The rows start at 8, 36 and 68, each 10 below the one before. The last ends at 104,
        // inside the view's height of 124; a larger size would need a taller view and stage.
        double y = 8;
        for (double size : {18.0, 22.0, 36.0}) {
            for (int g = 0; g < MW_GLYPH_COUNT; ++g)
                mw_glyph_stroke(canvas, g, ink, true, Rect::make(16 + g * 56, y, size, size));
            y += size + 10;
        }
    });
    s.content()->addSubview(strokes);
    return s.picture();
}

// The preferences window's tabs: the toolbar strip with its 22-pt glyphs, the second tab shown.
mw::ui::LayerRef prefsTabsScene(const SceneOptions &o) {
    Stage s(o, {620, 254});
    auto tabs = std::make_shared<PrefsTabs>();
    std::vector<mw::ui::TabItem> items;
    // Each label is paired with the number of its glyph, which is not its position: the third tab
    // takes glyph 4.
    const std::pair<const char *, int> names[] = {{"General", 0}, {"Display", 1}, {"About", 4}};
    for (const auto &[label, glyph] : names) {
        auto pane = std::make_shared<PrefsPane>();
        pane->setItems(
            {MVRowView::make(std::string(label) + " setting", std::make_shared<MVSwitch>())});
        items.push_back({label, mw_glyph_image(glyph, 22), pane});
    }
    tabs->setItems(std::move(items));
    // Counted from 0, so this selects "Display". It follows setItems because there has to be a
    // second tab to select.
    tabs->setSelectedIndex(1);
    tabs->view()->setFrame(Rect::make(0, 0, 620, 254));
    s.content()->addSubview(tabs->view());
    // Layout is run explicitly so that the strip and the shown pane have their frames before the
    // picture is taken.
    s.content()->layoutSubtreeIfNeeded();
    mw::ui::LayerRef picture = s.picture();
    return picture;
}

// Setup art cells of 286 × 156 in rows of three; a shorter drawing sits in its cell's middle.
struct ArtCell {
    // One drawing to show: the page picks it, and the other two values are passed to the view as
    // its permission and helper state.
    int page;
    bool allowed;
    int helper;
};

mw::ui::LayerRef setupArtScene(const SceneOptions &o, const std::vector<ArtCell> &cells) {
    // Rounds up to whole rows: 6 cells give 8 / 3 = 2, and 3 cells give 5 / 3 = 1. The stage is
    // then 922 wide and 360 or 188 high, the same sums as in the table.
    const int rows = static_cast<int>((cells.size() + 2) / 3);
    Stage s(o, {3 * 286 + 4 * 16, rows * 156 + (rows + 1) * 16.0});
    s.window->setBackgroundColour(mw_ui_colour_resolve(MW_UI_SETUP_WINDOW, o.appearance));
    for (size_t i = 0; i < cells.size(); ++i) {
        auto art = std::make_shared<ImacSetupArtView>(cells[i].page);
        art->setInputMonitoringAllowed(cells[i].allowed);
        art->setHelperState(cells[i].helper);
        double h = art->intrinsicContentSize().height;
        // The whole-number division i / 3 gives the row and the remainder the column. Cell 4 is in
        // column 1 of row 1, at x 318 and y 188, and a drawing 120 high moves down by (156 - 120)
        // / 2 = 18.
        s.put(art, 16 + (i % 3) * (286 + 16), 16 + (i / 3) * (156 + 16) + (156 - h) / 2);
    }
    // The icon is the receiver's: read it from its resources while the picture is drawn.
    mw::ui::setAppResourcesFolder(MW_SOURCE_DIR "/resources/receiver/Resources");
    mw::ui::LayerRef picture = s.picture();
    // Put back to the folder main chose, but only after the picture has been drawn.
    mw::ui::setAppResourcesFolder(MW_SOURCE_DIR "/resources/corvex/Resources");
    return picture;
}

mw::ui::LayerRef setupPagesScene(const SceneOptions &o) {
    return setupArtScene(
        o,
        {{0, false, 0}, {1, false, 0}, {2, true, 0}, {3, false, 0}, {4, false, 0}, {5, false, 0}});
}

mw::ui::LayerRef setupStatesScene(const SceneOptions &o) {
    // Page 2 without the permission, then page 4 with helper states 3 and 4, in the order the
    // table's description names them.
    return setupArtScene(o, {{2, false, 0}, {4, false, 3}, {4, false, 4}});
}

// The walk-through's own views on its paper: status capsules in every style, the terms line
// with its links, the footer on page 2.
mw::ui::LayerRef setupViewsScene(const SceneOptions &o) {
    Stage s(o, {540, 200});
    s.window->setBackgroundColour(mw_ui_colour_resolve(MW_UI_SETUP_WINDOW, o.appearance));
    double x = 16;
    const std::pair<long, const char *> capsules[] = {{ImacStatusCapsule::allowed, "Allowed"},
                                                      {ImacStatusCapsule::failed, "Not allowed"},
                                                      {ImacStatusCapsule::neutral, "Waiting"},
                                                      {3, "Other"}};
    for (const auto &[style, title] : capsules) {
        auto c = std::make_shared<ImacStatusCapsule>();
        c->setTitle(title);
        c->setStyle(style);
        s.put(c, x, 16);
        x += c->frame().width() + 8;
    }
    auto terms = std::make_shared<ImacTermsLine>();
    mw::ui::AttributedText words = mw::ui::AttributedText::plain(
        "By continuing you agree to the Terms of Use\nand to the Privacy Notice.",
        mw::ui::Font::system(11.5));
    mw::ui::TextAttributes link;
    link.link = "terms";
    // The pairs are start and length, counted from 0 over the whole text with its line break as
    // one character. "Terms of Use" starts at 31 and is 12 long; "Privacy Notice" starts at 55 and
    // is 14 long. A change of wording means counting again.
    words.add({31, 12}, link);
    link.link = "privacy";
    words.add({55, 14}, link);
    terms->setWords(std::move(words), mw_ui_colour(MW_UI_SETUP_TEXT2));
    // The size is that of the words just set, so setWords has to come first.
    s.put(terms, 16, 64, terms->wordsSize().width, terms->wordsSize().height);
    auto footer = std::make_shared<ImacSetupFooterView>();
    footer->setCurrentPage(2);
    s.put(footer, 0, 140, 540, 44);
    return s.picture();
}

// A card as the cards build it, 400 × 300 with its margin: title, body, permission rows with
// their pills, the tick badge and both kinds of card button.
mw::ui::LayerRef cardScene(const SceneOptions &o) {
    Stage s(o, {560, 460});
    // Switched before the first card view is made and restored only after the picture, so both
    // building and drawing read the receiver's resources.
    mw::ui::setAppResourcesFolder(MW_SOURCE_DIR "/resources/receiver/Resources");
    auto backdrop = std::make_shared<SetupCardBackdrop>();
    auto content = std::make_shared<SetupCardFlipped>();
    // Laid out as on a screen of the scene's size, the panel's place taken by the backdrop.
    mw::ui::Window panel(Rect::make(0, 0, 10, 10), mw::ui::StyleMask::borderless, nullptr);
    // The layout works on a window, so this one exists only to receive a frame; it has no server
    // and is never shown. Its first size of 10 × 10 is a placeholder, and the resulting frame is
    // copied to the backdrop.
    mw_card_layout(panel, *backdrop, *content, 400, 300, 1, Rect::make(0, 0, 560, 460));
    backdrop->setFrame(panel.frame());
    s.content()->addSubview(backdrop);
    backdrop->addSubview(content);
    auto badge = std::make_shared<SetupCardBadge>();
    // Centred on the card's width of 400: (400 - 36) / 2 = 182. The text and rows below keep 24 at
    // each side, which leaves them 352.
    badge->setFrame(Rect::make(182, 20, 36, 36));
    content->addSubview(badge);
    auto title = mw_card_label(mw_card_title_text("Marlowave Display is ready", 1));
    title->setFrame(Rect::make(24, 68, 352, mw_card_label_height(*title, 352)));
    content->addSubview(title);
    auto body = mw_card_label(
        mw_card_body_text("Allow these two so the keyboard and the mouse reach your Mac.", 1));
    body->setFrame(Rect::make(24, 96, 352, mw_card_label_height(*body, 352)));
    content->addSubview(body);
    // Two rows of 40 with 8 between them, at 142 and 190. The second ends at 230, above the
    // buttons at 252.
    double y = 142;
    for (bool allowed : {true, false}) {
        auto row = std::make_shared<SetupCardRow>();
        row->setFrame(Rect::make(24, y, 352, 40));
        auto name = mw_card_label(mw_card_attributed(
            allowed ? "Accessibility" : "Input Monitoring", mw::ui::Font::system(13),
            mw_card_named_colour("mvText1"), mw::ui::TextAlignment::left, std::nullopt, 17));
        name->setFrame(Rect::make(12, 11, 200, 18));
        auto pill = std::make_shared<SetupCardPill>();
        pill->setTitle(allowed ? "Allowed" : "Not allowed");
        pill->setAllowed(allowed);
        // Measured after the title is set, since the width depends on it. The pill is then placed
        // from the right, so its right edge stays 12 inside the row at 340 for either title.
        double w = pill->fittingWidth();
        pill->setFrame(Rect::make(352 - 12 - w, 11, w, 18));
        // The setters tell the row which views play which part; adding them as subviews is done
        // separately here.
        row->setName(name);
        row->setPill(pill);
        row->addSubview(name);
        row->addSubview(pill);
        content->addSubview(row);
        y += 48;
    }
    double x = 24;
    for (bool secondary : {true, false}) {
        auto b = std::make_shared<SetupCardButton>();
        b->setTitle(secondary ? "Later" : "Open Settings");
        b->setSecondary(secondary);
        double w = b->fittingWidth();
        // The secondary button starts at the left margin, the primary one ends at the right margin
        // of 376: with a width of 120 it would start at 256.
        b->setFrame(Rect::make(secondary ? x : 376 - w, 252, w, 30));
        content->addSubview(b);
    }
    mw::ui::LayerRef picture = s.picture();
    mw::ui::setAppResourcesFolder(MW_SOURCE_DIR "/resources/corvex/Resources");
    return picture;
}

} // namespace

// No entry here lists variants, so main refuses --variant for these scenes. Dark and light come
// from the appearance option instead.
std::vector<Scene> receiverKitScenes() {
    return {
        {"receiver-controls",
         "the receiver's switches, primary buttons, pills, pass, tag and tile",
         {420, 220},
         controlsScene},
        {"receiver-rows",
         "the receiver's section header, row group with a hint row, and footnote",
         {380, 330},
         rowsScene},
        {"receiver-prefs",
         "a preferences pane: header row, group, footnote and line row",
         {620, 300},
         prefsScene},
        {"receiver-prefs-tabs",
         "the preferences tabs: toolbar strip with glyph images, the second tab selected",
         {620, 254},
         prefsTabsScene},
        {"receiver-glyphs",
         "the receiver's seven line glyphs in tiles and stroked at 18, 22 and 36 points",
         {420, 180},
         glyphsScene},
        {"receiver-setup-art",
         "the first-run art, pages 0-5: icon, keyboard and mouse with the tick, sunrise, cable "
         "while offered, a Mac on the iMac",
         {3 * 286 + 4 * 16, 2 * 156 + 3 * 16},
         setupPagesScene},
        {"receiver-setup-art-states",
         "the first-run art's states: no tick yet, the helper installed and failed",
         {3 * 286 + 4 * 16, 156 + 2 * 16},
         setupStatesScene},
        {"receiver-setup-views",
         "the first-run views: status capsules in each style, the terms line with its underlined "
         "links, the footer on page 2",
         {540, 200},
         setupViewsScene},
        {"receiver-card",
         "a card over the picture: paper with its shadow and edge, badge, title, body, permission "
         "rows with pills, secondary and primary card buttons",
         {560, 460},
         cardScene},
    };
}

} // namespace uilook
