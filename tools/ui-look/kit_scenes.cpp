/*
 * Draws the shared interface kit, its buttons, switches, sliders, glyphs, rows and cards, as still
 * pictures. Each scene sets up an offscreen server with one screen, fills a window with
 * hand-placed views, orders it front and ends in desktopLayer, which composes what the server
 * shows at that moment. Windows and server are local to the scene, so everything must be placed
 * and shown before that last call. kitScenes lists three of the scenes, while
 * calibrationCardDesktop is open to other callers, who choose its size, position and desktop
 * colour.
 */
#include "tools/ui-look/kit_scenes.h"

#include "main/foundation/design_tokens.h"
#include "main/foundation/floating_card.h"
#include "main/foundation/glyphs.h"
#include "main/foundation/graphite_controls.h"
#include "main/foundation/grouped_rows.h"
#include "main/foundation/theme.h"
#include "main/foundation/words.h"
#include "platform/ui/canvas.h"
#include "platform/ui/offscreen_server.h"
#include "platform/ui/resources.h"
#include "platform/ui/stack.h"
#include "platform/ui/text_field.h"

namespace uilook {

using mw::ui::Rect;
using mw::ui::ViewRef;
using namespace corvex;

namespace {

// The desktop of a server the scene's size, composed at the picture's scale, as a layer: the
// windows draw at that scale, so the picture shows them unresampled.
mw::ui::LayerRef desktopLayer(mw::ui::OffscreenWindowServer &server, mw::ui::Size size,
                              mw::ui::Colour desktop) {
    // compose runs once and the layer keeps the resulting surface, so the layer outlives the
    // server and its windows but does not follow later changes to them.
    auto pixels = std::make_shared<mw::ui::Surface>(server.compose(desktop));
    auto root = mw::ui::Layer::make("desktop");
    root->setActionsEnabled(false);
    root->setFrame(Rect{{0, 0}, size});
    root->setContents(mw::ui::Image::fromSurface(pixels));
    return root;
}

// Must run before a window is made on the server: the scale set here is the one the picture is
// composed at.
void useScreen(mw::ui::OffscreenWindowServer &server, mw::ui::Size size, const SceneOptions &o) {
    server.setScreens({{Rect{{0, 0}, size}, Rect{{0, 0}, size}, o.scale, "look"}});
}

mw::ui::Colour desktopColour(const SceneOptions &o) {
    return o.appearance == mw::ui::Appearance::dark ? mw::ui::Colour{0.16, 0.16, 0.17, 1}
                                                    : mw::ui::Colour{0.78, 0.80, 0.83, 1};
}

// A plain window filled with the theme's window colour, its content flipped.
std::unique_ptr<mw::ui::Window> themedWindow(mw::ui::OffscreenWindowServer &server, Rect frame) {
    auto w = std::make_unique<mw::ui::Window>(frame, mw::ui::StyleMask::borderless, &server);
    w->setHasShadow(false);
    // The colour is resolved for the app-wide appearance, not for the one in SceneOptions that
    // desktopColour uses. The two have to agree before a scene runs, or a dark window could land
    // on a light desktop.
    w->setBackgroundColour(Theme::window()->resolve(mw::ui::appAppearance()));
    auto content = mw::ui::View::make();
    // Flipped content has its origin at the top left, so the scenes lay out downwards by adding to
    // y.
    content->setFlipped(true);
    w->setContentView(content);
    return w;
}

// Gives the view its fitting size at the given corner. Callers read the view's frame afterwards to
// find where the next one goes, so the frame has to be set here and not left to a later layout.
void place(const ViewRef &parent, const ViewRef &v, double x, double y) {
    mw::ui::Size s = v->fittingSize();
    v->setFrame(Rect::make(x, y, s.width, s.height));
    parent->addSubview(v);
}

// Wide enough for the widest row (the setup buttons, 466.5 pt) and its 16 pt margin.
constexpr mw::ui::Size kControlsSize{484, 300};
// The glyph row: 24 pt boxes whose centres sit on the disabled slider's centre line.
constexpr double kGlyphBox = 24;

// Lays out everything by running positions: four rows of buttons, one per metric, then a row with
// the disabled button and the switches, then the sliders, with the disabled slider and the glyphs
// below them. x and y carry over from one block to the next, so a changed step moves all that
// follows.
mw::ui::LayerRef controlsScene(const SceneOptions &o) {
    mw::ui::Size size = kControlsSize;
    mw::ui::OffscreenWindowServer server;
    useScreen(server, size, o);
    auto w = themedWindow(server, Rect{{0, 0}, size});
    const ViewRef &c = w->contentView();
    using S = GraphiteButton::Style;
    using M = GraphiteButton::Metrics;
    double y = 16;
    for (M m : {M::regular, M::panel, M::large, M::setup}) {
        double x = 16;
        for (S s : {S::primary, S::secondary, S::ghost}) {
            auto b = std::make_shared<GraphiteButton>("Button", s, m);
            place(c, b, x, y);
            // The step uses the width place has just set, since a button's width depends on its
            // title, style and metric.
            x += b->frame().width() + 10;
        }
        auto img =
            std::make_shared<GraphiteButton>("Settings", S::secondary, m, Glyphs::settings(16));
        place(c, img, x, y);
        x += img->frame().width() + 10;
        // An icon-only button drawn in its pressed look, which a still picture could not show
        // without setting the highlight by hand.
        auto pressed = std::make_shared<GraphiteButton>("", S::ghost, m, Glyphs::chevronRight());
        pressed->setHighlighted(true);
        place(c, pressed, x, y);
        // The row step comes from the metric's own height and not from a button's frame, so it
        // does not depend on which button came last.
        y += GraphiteButton::values(m).height + 12;
    }
    auto disabled = std::make_shared<GraphiteButton>("Disabled", S::primary, M::large);
    disabled->setEnabled(false);
    place(c, disabled, 16, y);
    // Switches are 32 wide in steps of 44, leaving 12 between them: the three states sit at 130,
    // 174 and 218. The loop leaves x at 262, where the disabled switch below goes.
    double x = 130;
    for (mw::ui::ControlState st :
         {mw::ui::ControlState::off, mw::ui::ControlState::on, mw::ui::ControlState::mixed}) {
        auto sw = std::make_shared<GraphiteSwitch>();
        sw->setState(st);
        sw->setFrame(Rect::make(x, y + 4, 32, 19));
        c->addSubview(sw);
        x += 44;
    }
    auto off = std::make_shared<GraphiteSwitch>();
    off->setOn(true);
    off->setEnabled(false);
    off->setFrame(Rect::make(x, y + 4, 32, 19));
    c->addSubview(off);
    y += 44;
    // Three sliders of 130 in steps of 144 start at 16, 160 and 304; the last ends at 434, inside
    // the width of 484.
    double sx = 16;
    for (double v : {0.0, 0.35, 1.0}) {
        auto sl = std::make_shared<GraphiteSlider>(v, 0, 1);
        sl->setFrame(Rect::make(sx, y, 130, 18));
        c->addSubview(sl);
        sx += 144;
    }
    auto dis = std::make_shared<GraphiteSlider>(0.6, 0, 1);
    dis->setEnabled(false);
    dis->setFrame(Rect::make(16, y + 30, 130, 18));
    c->addSubview(dis);
    // The disabled slider ends at 16 + 130 = 146, so the glyphs start clear of it. Six boxes in
    // steps of 34 run from 170 to 340, and the last ends at 364.
    x = 170;
    for (const mw::ui::Image *g :
         {&Glyphs::calibrate(), &Glyphs::settings(), &Glyphs::sliders(), &Glyphs::care(),
          &Glyphs::menuBarIcon(), &Glyphs::menuBarIconResting()}) {
        // The slider's top is y + 30 and its height 18, so the centre is y + 39 and each 24 pt box
        // starts at y + 27. Taking it from the frame keeps the glyphs in line if the slider moves.
        double centreY = dis->frame().midY();
        auto v = mw::ui::View::make(Rect::make(x, centreY - kGlyphBox / 2, kGlyphBox, kGlyphBox));
        // Tinted once here for the scene's appearance and captured by value, so the callback still
        // has its image when the window draws later.
        mw::ui::Image tinted = Glyphs::tinted(*g, Theme::text1()->resolve(o.appearance));
        // Glyphs come in 16 to 24 pt: each is centred in its box.
        v->setDrawCallback([tinted](mw::ui::Canvas &canvas, const Rect &) {
            // A 16 pt glyph starts at (24 - 16) / 2 = 4 within its box, and a 24 pt one at 0.
            mw::ui::Size s = tinted.size();
            tinted.draw(canvas, Rect::make((kGlyphBox - s.width) / 2, (kGlyphBox - s.height) / 2,
                                           s.width, s.height));
        });
        c->addSubview(v);
        x += 34;
    }
    w->orderFront();
    return desktopLayer(server, size, desktopColour(o));
}

// Builds the same four rows for either palette, so the looks can be compared: a tile with a
// switch, a long subtitle with a slider, a button, and a row with no control. The palette goes to
// each row and to the group around them; passing it to only one would mix the two looks.
std::shared_ptr<RowSection> sampleSection(RowGroupPalette palette, const std::string &header) {
    auto tile = [] {
        auto t = mw::ui::View::make(Rect::make(0, 0, 24, 24));
        // The callback holds a plain pointer to its own view. A shared pointer would make the view
        // keep itself alive through its callback and never be freed.
        t->setDrawCallback([v = t.get()](mw::ui::Canvas &c, const Rect &) {
            c.fill(mw::ui::Path::roundedRect(v->bounds(), 6),
                   Theme::accent()->resolve(v->effectiveAppearance()));
        });
        return t;
    };
    auto on = std::make_shared<GraphiteSwitch>();
    on->setOn(true);
    std::vector<std::shared_ptr<GroupedRow>> rows = {
        std::make_shared<GroupedRow>(GroupedRow::Parts{.leadingTile = tile(),
                                                       .titleText = "Correct this display",
                                                       .trailing = {on},
                                                       .palette = palette}),
        std::make_shared<GroupedRow>(GroupedRow::Parts{
            .titleText = "Strength",
            .subtitleText = "How much of the measured unevenness is taken out. Lower values keep "
                            "more of the panel's own look.",
            .trailing = {std::make_shared<GraphiteSlider>(0.7, 0, 1)},
            .palette = palette}),
        std::make_shared<GroupedRow>(GroupedRow::Parts{
            .titleText = "Measure again",
            .trailing = {std::make_shared<GraphiteButton>("Start", GraphiteButton::Style::secondary,
                                                          GraphiteButton::Metrics::regular)},
            .palette = palette}),
        std::make_shared<GroupedRow>(
            GroupedRow::Parts{.titleText = "A row without controls", .palette = palette}),
    };
    return std::make_shared<RowSection>(header, std::make_shared<RowGroup>(rows, palette));
}

mw::ui::LayerRef rowsScene(const SceneOptions &o) {
    mw::ui::Size size{420, 560};
    mw::ui::OffscreenWindowServer server;
    useScreen(server, size, o);
    auto w = themedWindow(server, Rect{{0, 0}, size});
    const ViewRef &c = w->contentView();
    double y = 16;
    for (auto palette : {RowGroupPalette::standard, RowGroupPalette::setup}) {
        auto section = sampleSection(palette, palette == RowGroupPalette::setup ? "Setup look"
                                                                                : "Standard look");
        // The long subtitle wraps, so the height has to be asked for at the final width: 420 less
        // a margin of 16 on either side is 388. The second section then starts 20 below the first.
        double h = section->fittingSizeForWidth(388).height;
        section->setFrame(Rect::make(16, y, 388, h));
        c->addSubview(section);
        y += h + 20;
    }
    // The sections got their frames by hand, so their rows are laid out here, before the picture
    // is composed.
    c->layoutSubtreeIfNeeded();
    w->orderFront();
    return desktopLayer(server, size, desktopColour(o));
}

mw::ui::LayerRef floatingCardScene(const SceneOptions &o) {
    mw::ui::Size size{440, 420};
    mw::ui::OffscreenWindowServer server;
    useScreen(server, size, o);
    // An ordinary window below the card, partly covered, to show the card floats above it.
    auto below = themedWindow(server, Rect::make(16, 150, 300, 250));
    // themedWindow turns the shadow off for windows that fill the screen; this one stands free on
    // the desktop and gets it back.
    below->setHasShadow(true);
    below->orderFront();
    auto section = sampleSection(RowGroupPalette::standard, "Display");
    auto card = FloatingCard::make(section, &server, 360);
    FloatingCard::fitToContent(*card, true);
    // The card is sized to its content first, then moved with that size kept; reading the frame
    // before fitToContent would carry over the old size.
    Rect f = card->frame();
    card->setFrame(Rect::make(40, 30, f.width(), f.height()));
    card->orderFront();
    below->orderFront(); // a normal level stays under the card's pop-up level
    return desktopLayer(server, size, desktopColour(o));
}

} // namespace

// Shows the calibration intro card, with the app's own English words, on a desktop of the caller's
// choosing. Of the options only the scale is used here, through useScreen; the desktop colour
// comes from the caller, not from the appearance.
mw::ui::LayerRef calibrationCardDesktop(const SceneOptions &o, mw::ui::Size size,
                                        mw::ui::Point origin, mw::ui::Colour desktop) {
    constexpr double width = 360;
    constexpr EdgeInsets insets{18, 18, 14, 18};
    // The width left for text between the side insets. The body text wraps to it, so a change to
    // width or insets carries through.
    const double inner = width - insets.left - insets.right;
    mw::ui::OffscreenWindowServer server;
    useScreen(server, size, o);
    auto caption =
        std::make_shared<mw::ui::TextField>(std::string(Words::english(Words::Key::photoWhite)),
                                            Fonts::semibold11(), Theme::setupText3());
    auto title =
        std::make_shared<mw::ui::TextField>(std::string(Words::english(Words::Key::introTitle)),
                                            MVType::bold20.font(), Theme::setupText());
    auto body =
        std::make_shared<mw::ui::TextField>(std::string(Words::english(Words::Key::introBody)),
                                            Fonts::regular13(), Theme::setupText2(), true);
    body->setLineHeight(19);
    // Has to be set before fitToContent below, because the card's height depends on how many lines
    // the body takes at this width.
    body->setPreferredMaxLayoutWidth(inner);
    auto start = std::make_shared<GraphiteButton>(std::string(Words::english(Words::Key::start)),
                                                  GraphiteButton::Style::primary,
                                                  GraphiteButton::Metrics::setup);
    auto content = std::make_shared<mw::ui::StackView>(
        mw::ui::StackView::Orientation::vertical, std::vector<ViewRef>{caption, title, body, start},
        10, mw::ui::StackView::Alignment::leading);
    auto card = FloatingCard::make(content, &server, width, insets);
    FloatingCard::fitToContent(*card, false);
    Rect f = card->frame();
    card->setFrame(Rect::make(origin.x, origin.y, f.width(), f.height()));
    card->orderFront();
    return desktopLayer(server, size, desktop);
}

// The sizes for rows and floating-card repeat the ones inside their scene functions and must be
// changed together with them; controls shares kControlsSize instead.
std::vector<Scene> kitScenes() {
    return {
        {"controls", "switches, buttons in every style and size, sliders and glyphs", kControlsSize,
         controlsScene},
        {"rows", "grouped settings rows in the standard and setup looks", {420, 560}, rowsScene},
        {"floating-card", "a floating card over an ordinary window", {440, 420}, floatingCardScene},
    };
}

} // namespace uilook
