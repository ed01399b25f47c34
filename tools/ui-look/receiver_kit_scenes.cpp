#include "tools/ui-look/receiver_kit_scenes.h"

#include "platform/ui/offscreen_server.h"
#include "platform/ui/resources.h"
#include "platform/ui/surface.h"
#include "receiver/uikit/controls.h"
#include "receiver/uikit/glyphs/glyphs.h"
#include "receiver/uikit/palette.h"
#include "receiver/uikit/prefs_views.h"
#include "receiver/uikit/rows.h"
#include "receiver/uikit/setup_art.h"

namespace uilook {

using mw::ui::Rect;
using mw::ui::ViewRef;

namespace {

struct Stage {
    mw::ui::OffscreenWindowServer server;
    std::unique_ptr<mw::ui::Window> window;
    mw::ui::Size size;

    Stage(const SceneOptions &o, mw::ui::Size s) : size(s) {
        server.setScreens({{Rect{{0, 0}, s}, Rect{{0, 0}, s}, o.scale, "look"}});
        window = std::make_unique<mw::ui::Window>(Rect{{0, 0}, s}, mw::ui::StyleMask::borderless,
                                                  &server);
        window->setHasShadow(false);
        window->setAppearance(o.appearance);
        window->setBackgroundColour(mw_ui_colour_resolve(MW_UI_WINDOW, o.appearance));
        auto content = mw::ui::View::make();
        content->setFlipped(true);
        window->setContentView(content);
    }
    const ViewRef &content() const { return window->contentView(); }
    void put(const ViewRef &v, double x, double y, double w = -1, double h = -1) {
        mw::ui::Size s = v->intrinsicContentSize();
        v->setFrame(Rect::make(x, y, w > 0 ? w : s.width, h > 0 ? h : s.height));
        content()->addSubview(v);
    }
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
    for (int i = 0; i < 4; ++i) {
        auto sw = std::make_shared<MVSwitch>();
        sw->setOn(i % 2 == 1);
        sw->setEnabled(i < 2);
        s.put(sw, x, 16);
        x += 44;
    }
    x = 16;
    for (long size : {0L, 1L, 2L}) {
        auto b = MVPrimaryButton::make("Continue", size);
        s.put(b, x, 52);
        x += b->frame().width() + 12;
    }
    auto disabled = MVPrimaryButton::make("Disabled", 1);
    disabled->setEnabled(false);
    s.put(disabled, x, 52);
    auto pressed = MVPrimaryButton::make("Pressed", 1);
    pressed->setHighlighted(true);
    s.put(pressed, 16, 96);
    x = 16;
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
    group->setFrame(Rect::make(16, 40, 348, 10));
    group->setFrame(Rect::make(16, 40, 348, group->intrinsicContentSize().height));
    s.content()->addSubview(group);
    mw_prefs_relayout(group.get());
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
    pane->setGaps({0, 16, 6, 6, 10});
    pane->setFrame(Rect::make(0, 0, 620, 300));
    s.content()->addSubview(pane);
    pane->arrange();
    return s.picture();
}

// The seven glyphs in their tiles, then stroked alone at 18, 22 and 36 points.
mw::ui::LayerRef glyphsScene(const SceneOptions &o) {
    Stage s(o, {420, 180});
    const mw::ui::Colour ink = mw_ui_colour_resolve(MW_UI_TEXT1, o.appearance);
    for (int g = 0; g < MW_GLYPH_COUNT; ++g)
        s.put(std::make_shared<MVTile>(g), 16 + g * 56, 16);
    auto strokes = mw::ui::View::make(Rect::make(0, 56, 420, 124), "glyph strokes");
    strokes->setFlipped(true);
    strokes->setDrawCallback([ink](mw::ui::Canvas &canvas, const Rect &) {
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

// Setup art cells of 286 × 156 in rows of three; a shorter drawing sits in its cell's middle.
struct ArtCell {
    int page;
    bool allowed;
    int helper;
};

mw::ui::LayerRef setupArtScene(const SceneOptions &o, const std::vector<ArtCell> &cells) {
    const int rows = static_cast<int>((cells.size() + 2) / 3);
    Stage s(o, {3 * 286 + 4 * 16, rows * 156 + (rows + 1) * 16.0});
    s.window->setBackgroundColour(mw_ui_colour_resolve(MW_UI_SETUP_WINDOW, o.appearance));
    for (size_t i = 0; i < cells.size(); ++i) {
        auto art = std::make_shared<ImacSetupArtView>(cells[i].page);
        art->setInputMonitoringAllowed(cells[i].allowed);
        art->setHelperState(cells[i].helper);
        double h = art->intrinsicContentSize().height;
        s.put(art, 16 + (i % 3) * (286 + 16), 16 + (i / 3) * (156 + 16) + (156 - h) / 2);
    }
    // The icon is the receiver's: read it from its resources while the picture is drawn.
    mw::ui::setAppResourcesFolder(MW_SOURCE_DIR "/resources/receiver/Resources");
    mw::ui::LayerRef picture = s.picture();
    mw::ui::setAppResourcesFolder(MW_SOURCE_DIR "/resources/corvex/Resources");
    return picture;
}

mw::ui::LayerRef setupPagesScene(const SceneOptions &o) {
    return setupArtScene(
        o,
        {{0, false, 0}, {1, false, 0}, {2, true, 0}, {3, false, 0}, {4, false, 0}, {5, false, 0}});
}

mw::ui::LayerRef setupStatesScene(const SceneOptions &o) {
    return setupArtScene(o, {{2, false, 0}, {4, false, 3}, {4, false, 4}});
}

} // namespace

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
    };
}

} // namespace uilook
