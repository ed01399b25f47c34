// The standby scene renderer on both of its paths, read back with SDL_RenderReadPixels: SDL's
// software renderer on a surface (straight alpha) and "opengl" on a window under a private
// Xvfb with Mesa (premultiplied). The same lists must give the same pixels on both.
#include "receiver/display/scene_pacing.h"
#include "receiver/display/standby_renderer.h"
#include "tests/support/leaks/known_leaks.h"
#include "tests/support/scoped_env.h"
#include "tests/support/xvfb/xvfb_server.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <initializer_list>
#include <ostream>
#include <string>
#include <vector>

namespace mwtest {
namespace {

// Side of the square target in pixels. The tests lay out their items and probes by hand inside
// 0..31, and at() indexes pixels_ without a bounds check, so a smaller side breaks them.
constexpr int kSide = 32;

// Built on the first call, which SetUp makes only for the "opengl" parameter: a run of the
// Software cases alone starts no X server. Later tests in the process share the same one.
XvfbServer &gl_server() {
    static XvfbServer server(320, 240);
    keep_gl_driver_loaded();
    return server;
}

// Channels are plain ints holding 0..255, so that EXPECT_NEAR can subtract them and a failure
// message prints numbers and not characters.
struct Rgb {
    int r, g, b;
};

std::ostream &operator<<(std::ostream &o, const Rgb &c) {
    return o << "(" << c.r << ", " << c.g << ", " << c.b << ")";
}

// 0xAARRGGBB words: premultiplied ARGB32, B G R A in memory.
constexpr uint32_t argb(uint32_t a, uint32_t r, uint32_t g, uint32_t b) {
    // The channels are neither masked nor multiplied: callers pass 0..255 and colours already
    // scaled by alpha. argb(128, 64, 32, 0) gives 0x80402000. Unsigned operands keep an alpha of
    // 128 or more from shifting into a sign bit.
    return a << 24 | r << 16 | g << 8 | b;
}

// The id stays 0 from the value initialisation, which marks a plain colour fill; copy() builds on
// this item and sets a slot number instead. A source width and height of 1 mean the whole source.
mw_scene_item fill(float x, float y, float w, float h, Rgb c, float alpha = 1.0f) {
    mw_scene_item it{};
    it.x = x, it.y = y, it.w = w, it.h = h;
    it.uw = it.vh = 1.0f;
    it.alpha = alpha;
    it.r = uint8_t(c.r), it.g = uint8_t(c.g), it.b = uint8_t(c.b);
    return it;
}

// White is the neutral tint: multiplying by 255/255 leaves the texture's own colours as uploaded.
// A test that wants a tint overwrites r, g and b afterwards.
mw_scene_item copy(int slot, float x, float y, float w, float h, float alpha = 1.0f) {
    mw_scene_item it = fill(x, y, w, h, {255, 255, 255}, alpha);
    it.id = uint16_t(slot);
    return it;
}

// The source rectangle is given in fractions of the crop, not in pixels: u 0.5 with uw 0.5 on a
// two-pixel-wide crop picks its second pixel.
mw_scene_item with_source(mw_scene_item it, float u, float v, float uw, float vh) {
    it.u = u, it.v = v, it.uw = uw, it.vh = vh;
    return it;
}

// googletest appends this to the test name, so it may hold only letters, digits and underscores,
// and must differ between the two parameters.
const char *path_name(const testing::TestParamInfo<bool> &info) {
    return info.param ? "OpenGL" : "Software";
}

// One target of kSide x kSide pixels on the path the parameter names (true: "opengl").
class SceneRendererTest : public testing::TestWithParam<bool> {
  protected:
    // Handles go into the members as soon as they exist, because googletest still runs TearDown
    // after a failed assertion or a skip here. The software path must work anywhere and therefore
    // asserts; on the GL path a missing server, video driver, window or renderer is a property of
    // the machine and skips.
    void SetUp() override {
        if (!GetParam()) {
            surface_ =
                SDL_CreateRGBSurfaceWithFormat(0, kSide, kSide, 32, SDL_PIXELFORMAT_ARGB8888);
            ASSERT_NE(surface_, nullptr) << SDL_GetError();
            renderer_ = SDL_CreateSoftwareRenderer(surface_);
            ASSERT_NE(renderer_, nullptr) << SDL_GetError();
        } else {
            if (!gl_server().started()) GTEST_SKIP() << "no Xvfb: " << gl_server().error();
            if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0)
                GTEST_SKIP() << "no SDL video on Xvfb: " << SDL_GetError();
            // Set only once the subsystem is up, so that TearDown's SDL_QuitSubSystem matches a
            // successful SDL_InitSubSystem and does not upset SDL's count of users.
            video_ = true;
            window_ = SDL_CreateWindow("scene", 0, 0, kSide, kSide, SDL_WINDOW_OPENGL);
            if (!window_) GTEST_SKIP() << "no GL window on Xvfb: " << SDL_GetError();
            // SDL_CreateRenderer with index -1 consults this hint while it picks a driver, so it
            // has to be set before that call.
            SDL_SetHint(SDL_HINT_RENDER_DRIVER, "opengl");
            renderer_ = SDL_CreateRenderer(window_, -1, SDL_RENDERER_ACCELERATED);
            SDL_SetHint(SDL_HINT_RENDER_DRIVER, "");
            if (!renderer_) GTEST_SKIP() << "no \"opengl\" renderer on Xvfb: " << SDL_GetError();
            // Zeroed, so that if the query fails the name is null, which the next check turns into
            // a skip.
            SDL_RendererInfo info{};
            SDL_GetRendererInfo(renderer_, &info);
            // The hint is a preference: SDL may fall back to another driver. Running on that one
            // would compare the premultiplied expectations of this path with a renderer they were
            // not written for.
            if (std::string(info.name ? info.name : "") != "opengl")
                GTEST_SKIP() << "asked for \"opengl\", got " << (info.name ? info.name : "?");
            int w = 0, h = 0;
            // Probes are window coordinates used as pixel indices, which holds only while the
            // output is as large as the window, with no display scaling between them.
            SDL_GetRendererOutputSize(renderer_, &w, &h);
            ASSERT_EQ(w, kSide);
            ASSERT_EQ(h, kSide);
        }
        scene_ = mw_scene_renderer_create(renderer_);
        ASSERT_NE(scene_, nullptr);
    }

    // Reverse order of creation. SDL_DestroyRenderer also frees the textures made from that
    // renderer, so the scene, whose slots hold such textures, has to go first. The surface
    // outlives the software renderer that draws into it.
    void TearDown() override {
        mw_scene_renderer_destroy(scene_);
        if (renderer_) SDL_DestroyRenderer(renderer_);
        if (window_) SDL_DestroyWindow(window_);
        if (surface_) SDL_FreeSurface(surface_);
        if (video_) SDL_QuitSubSystem(SDL_INIT_VIDEO);
    }

    // Clears to an opaque colour. It changes the draw colour and the blend mode, which is why
    // draw() sets its own marker values after calling it.
    void clear(Rgb c) {
        SDL_SetRenderDrawBlendMode(renderer_, SDL_BLENDMODE_NONE);
        SDL_SetRenderDrawColor(renderer_, uint8_t(c.r), uint8_t(c.g), uint8_t(c.b), 255);
        SDL_RenderClear(renderer_);
    }

    // Rows are packed at 4 bytes a pixel, so px must hold w * h words. Returns the upload's own
    // result: 0 when the crop was taken, -1 when it was refused.
    int upload(int screen, int crop, const std::vector<uint32_t> &px, int w, int h) {
        return mw_scene_upload_crop(scene_, screen, crop, px.data(), w, h, 4 * w);
    }

    // Draws the items over a cleared target, checking that the renderer's own draw colour
    // and blend mode come back as they were.
    void draw(Rgb background, const std::vector<mw_scene_item> &items) {
        clear(background);
        // Four different channel values and an unusual blend mode, set after clear() has changed
        // both. A scene draw that left its own state behind would hardly match them by chance.
        SDL_SetRenderDrawColor(renderer_, 1, 2, 3, 4);
        SDL_SetRenderDrawBlendMode(renderer_, SDL_BLENDMODE_MOD);
        mw_scene_draw(scene_, items.data(), int(items.size()));
        Uint8 r, g, b, a;
        SDL_BlendMode mode;
        SDL_GetRenderDrawColor(renderer_, &r, &g, &b, &a);
        SDL_GetRenderDrawBlendMode(renderer_, &mode);
        // The four bytes are packed into one word, so a single comparison covers colour and alpha:
        // 1, 2, 3, 4 becomes 0x01020304.
        EXPECT_EQ(r << 24 | g << 16 | b << 8 | a, 0x01020304);
        EXPECT_EQ(mode, SDL_BLENDMODE_MOD);
        // Zeroed before the read, so a failed read cannot leave the previous picture for at() to
        // report. The ASSERT below returns from draw() alone; the calling test carries on with
        // these zeros.
        pixels_.assign(size_t(kSide) * kSide, 0);
        ASSERT_EQ(SDL_RenderReadPixels(renderer_, nullptr, SDL_PIXELFORMAT_ARGB8888, pixels_.data(),
                                       4 * kSide),
                  0)
            << SDL_GetError();
    }

    Rgb at(int x, int y) const {
        // Rows follow each other with no padding: (4, 1) is word 36. Alpha is dropped, since the
        // expected colours are given over an opaque background.
        const uint32_t p = pixels_[size_t(y) * kSide + size_t(x)];
        return {int(p >> 16 & 255), int(p >> 8 & 255), int(p & 255)};
    }

    SDL_Surface *surface_ = nullptr;
    SDL_Window *window_ = nullptr;
    SDL_Renderer *renderer_ = nullptr;
    bool video_ = false;
    mw_scene_renderer *scene_ = nullptr;
    // Filled by draw() and read by at(), so at() needs a draw() before it. Empty until then.
    std::vector<uint32_t> pixels_;
};

TEST_P(SceneRendererTest, PremultipliedOnlyWhereTheRendererTakesCustomBlendModes) {
    EXPECT_EQ(mw_scene_renderer_premultiplied(scene_), GetParam() ? 1 : 0);
    // The refused test is an answer, not an error left for the next SDL caller.
    EXPECT_STREQ(SDL_GetError(), "");
    // A null SDL renderer gives no scene renderer, and asking a null scene renderer gives 0, the
    // straight-alpha answer.
    EXPECT_EQ(mw_scene_renderer_create(nullptr), nullptr);
    EXPECT_EQ(mw_scene_renderer_premultiplied(nullptr), 0);
    // The window's table reaches the same renderer; its detail flag says "full".
    EXPECT_EQ(mw_scene_renderer_op_premultiplied(nullptr, scene_), GetParam() ? 1 : 0);
    // The stored flag is the inverse of the argument: detail 1 stores lean 0, detail 0 stores lean
    // 1.
    mw_scene_renderer_op_set_detail(nullptr, scene_, 1);
    EXPECT_EQ(scene_->lean, 0);
    mw_scene_renderer_op_set_detail(nullptr, scene_, 0);
    EXPECT_EQ(scene_->lean, 1);
}

// One pixel of the target and the colour expected there, compared channel by channel within the
// case's tolerance.
struct Probe {
    int x, y;
    Rgb want;
};

// Crop 0 of idle screen 1 (slot 10), words row by row; no words: no crop.
struct Picture {
    // The upload gets only a pointer to these words, so there must be w * h of them. An empty list
    // makes the loop skip the upload and leave slot 10 empty.
    std::vector<uint32_t> words;
    int w = 0, h = 0;
};

// A 1 x 1 crop has the same colour wherever it is sampled, so stretching it cannot bring filtering
// between neighbours into the result.
Picture one(uint32_t word) {
    return {{word}, 1, 1};
}

Picture picture(std::initializer_list<uint32_t> words, int w, int h) {
    return {words, w, h};
}

// A tolerance of 0 demands the exact colour. The cases with half alpha allow 1 or 2 steps, because
// the two paths round their products differently.
struct DrawCase {
    const char *name;
    Picture crop;
    Rgb background;
    std::vector<mw_scene_item> items;
    std::vector<Probe> probes;
    int tolerance = 0;
};

TEST_P(SceneRendererTest, ListsReadBackAsTheirColours) {
    const uint32_t red = argb(255, 255, 0, 0), blue = argb(255, 0, 0, 255);
    const Rgb white{255, 255, 255}, black{0, 0, 0}, grey{100, 100, 100};
    // These helpers take the item by value and return the changed copy, so they can wrap copy()
    // inside the table.
    auto tinted = [](mw_scene_item it, Rgb c) {
        it.r = uint8_t(c.r), it.g = uint8_t(c.g), it.b = uint8_t(c.b);
        return it;
    };
    auto add = [](mw_scene_item it) {
        it.blend = 1;
        return it;
    };
    auto turned = [](mw_scene_item it, float angle) {
        it.angle = angle;
        return it;
    };
    // Some of the sums: over white, premultiplied (64, 32, 0) at alpha 128 adds 255 - 128 = 127 of
    // the background, giving (191, 159, 127). Alpha 0.999 * 255 = 254.7 rounds to 255, while 1/600
    // * 255 = 0.4 rounds to nothing. The 16 x 4 crop at (4, 10) has its centre at (12, 12); turned
    // a quarter, it covers x 10..14 and y 4..20, its left red end on top. Probe (5, 12) lay inside
    // before the turn and must be background after it.
    const DrawCase cases[] = {
        // Premultiplied (64, 32, 0) at alpha 128, straight (128, 64, 0): the same on both paths.
        {.name = "half-transparent crop over black",
         .crop = one(argb(128, 64, 32, 0)),
         .background = black,
         .items = {copy(10, 0, 0, 8, 8)},
         .probes = {{4, 4, {64, 32, 0}}},
         .tolerance = 2},
        {.name = "half-transparent crop over white",
         .crop = one(argb(128, 64, 32, 0)),
         .background = white,
         .items = {copy(10, 0, 0, 8, 8)},
         .probes = {{4, 4, {191, 159, 127}}},
         .tolerance = 2},
        {.name = "fully transparent crop leaves the background",
         .crop = one(argb(0, 0, 0, 0)),
         .background = grey,
         .items = {copy(10, 0, 0, 8, 8)},
         .probes = {{4, 4, grey}}},
        {.name = "fill at alpha 0.999 is opaque",
         .crop = {},
         .background = white,
         .items = {fill(0, 0, 16, 16, {10, 20, 30}, 0.999f)},
         .probes = {{8, 8, {10, 20, 30}}}},
        {.name = "fill at half alpha blends",
         .crop = {},
         .background = black,
         .items = {fill(0, 0, 16, 16, white, 0.5f)},
         .probes = {{8, 8, {128, 128, 128}}},
         .tolerance = 1},
        {.name = "crop at alpha 1/600 is skipped",
         .crop = one(red),
         .background = grey,
         .items = {copy(10, 0, 0, 16, 16, 1.0f / 600)},
         .probes = {{8, 8, grey}}},
        {.name = "crop at alpha 0.999 is whole",
         .crop = one(red),
         .background = grey,
         .items = {copy(10, 0, 0, 16, 16, 0.999f)},
         .probes = {{8, 8, {255, 0, 0}}}},
        {.name = "tinted crop at half alpha",
         .crop = one(argb(255, 255, 255, 255)),
         .background = black,
         .items = {tinted(copy(10, 0, 0, 16, 16, 0.5f), {200, 100, 0})},
         .probes = {{8, 8, {100, 50, 0}}},
         .tolerance = 2},
        {.name = "1-pixel crop, whole source, stretched",
         .crop = one(argb(255, 0, 255, 0)),
         .background = black,
         .items = {with_source(copy(10, 4, 4, 8, 8), 0, 0, 1, 1)},
         .probes = {{4, 4, {0, 255, 0}}, {11, 11, {0, 255, 0}}, {12, 12, black}}},
        {.name = "1-pixel-wide source width rounds up to 1",
         .crop = picture({red, blue}, 1, 2),
         .background = black,
         .items = {with_source(copy(10, 0, 0, 8, 8), 0, 0.5f, 0.2f, 0.5f)},
         .probes = {{1, 1, {0, 0, 255}}, {6, 6, {0, 0, 255}}}},
        {.name = "right half of a two-pixel crop",
         .crop = picture({red, blue}, 2, 1),
         .background = black,
         .items = {with_source(copy(10, 0, 0, 8, 8), 0.5f, 0, 0.5f, 1)},
         .probes = {{1, 1, {0, 0, 255}}, {6, 6, {0, 0, 255}}}},
        {.name = "additive crop",
         .crop = one(argb(255, 100, 0, 0)),
         .background = {50, 50, 50},
         .items = {add(copy(10, 0, 0, 8, 8))},
         .probes = {{4, 4, {150, 50, 50}}}},
        {.name = "turned a quarter clockwise about its centre",
         .crop = picture({red, red, blue, blue}, 4, 1),
         .background = black,
         .items = {turned(copy(10, 4, 10, 16, 4), 90)},
         .probes = {{12, 6, {255, 0, 0}}, {12, 17, {0, 0, 255}}, {5, 12, black}}},
        {.name = "items in order: a fill over a crop",
         .crop = one(red),
         .background = black,
         .items = {copy(10, 0, 0, 16, 16), fill(8, 0, 8, 16, {0, 0, 255})},
         .probes = {{4, 4, {255, 0, 0}}, {12, 4, {0, 0, 255}}}},
        {.name = "an empty slot and ids of 22 and more draw nothing",
         .crop = one(red),
         .background = grey,
         .items = {copy(11, 0, 0, 16, 16), copy(22, 0, 0, 16, 16), copy(65535, 0, 0, 16, 16)},
         .probes = {{8, 8, grey}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Empties slots 10 to 15 before each case, so a case without a crop cannot draw the
        // picture of the one before.
        mw_scene_release_screen(scene_, 1);
        if (!c.crop.words.empty()) {
            ASSERT_EQ(upload(1, 0, c.crop.words, c.crop.w, c.crop.h), 0);
        }
        draw(c.background, c.items);
        for (const auto &p : c.probes) {
            // EXPECT and not ASSERT: the remaining channels, probes and cases are still checked,
            // and each message carries the whole colour read.
            const Rgb got = at(p.x, p.y);
            EXPECT_NEAR(got.r, p.want.r, c.tolerance) << "at " << p.x << "," << p.y << " " << got;
            EXPECT_NEAR(got.g, p.want.g, c.tolerance) << "at " << p.x << "," << p.y << " " << got;
            EXPECT_NEAR(got.b, p.want.b, c.tolerance) << "at " << p.x << "," << p.y << " " << got;
        }
    }
}

TEST_P(SceneRendererTest, UploadsRefusedLeaveTheSlotEmpty) {
    // Four words, one 2 x 2 picture of 8 bytes a row. The row that gives 4 bytes is therefore too
    // short for its width of 2.
    const std::vector<uint32_t> red(4, argb(255, 255, 0, 0));
    const struct {
        const char *name;
        int screen, crop, w, h, row_bytes;
        bool pixels;
    } refused[] = {
        {"screen 3", 3, 0, 2, 2, 8, true},   {"crop 6", 1, 6, 2, 2, 8, true},
        {"crop -1", 1, -1, 2, 2, 8, true},   {"no width", 1, 0, 0, 2, 8, true},
        {"no height", 1, 0, 2, 0, 8, true},  {"rows shorter than the width", 1, 0, 2, 2, 4, true},
        {"no pixels", 1, 0, 2, 2, 8, false},
    };
    for (const auto &c : refused) {
        SCOPED_TRACE(c.name);
        // A good red crop goes into slot 10 before every refusal, so that the checks below can
        // tell a slot that was emptied from one left alone.
        ASSERT_EQ(upload(1, 0, red, 2, 2), 0);
        EXPECT_EQ(mw_scene_upload_crop(scene_, c.screen, c.crop, c.pixels ? red.data() : nullptr,
                                       c.w, c.h, c.row_bytes),
                  -1);
        // The crop it would have replaced is gone only when the slot itself was valid: a failed
        // crop shows as missing, never as the one before.
        const bool slot_valid = c.screen < 3 && c.crop >= 0 && c.crop < 6 && c.w > 0 && c.h > 0;
        EXPECT_EQ(scene_->slot[10].texture == nullptr, slot_valid);
        // The same answer seen in pixels: the background's 100 where the slot is empty, the red
        // crop's 255 where it was kept.
        draw({100, 100, 100}, {copy(10, 0, 0, 8, 8)});
        EXPECT_EQ(at(4, 4).r, slot_valid ? 100 : 255);
    }
    // Slot 0 is the id of a plain fill and 22 is one past the last slot, so neither can hold a
    // texture.
    EXPECT_EQ(mw_scene_upload_texture(scene_, 0, red.data(), 2, 2, 8, MW_SCENE_SCALE_NEAREST), -1);
    EXPECT_EQ(mw_scene_upload_texture(scene_, 22, red.data(), 2, 2, 8, MW_SCENE_SCALE_NEAREST), -1);
    // The last valid pair. Screens have 6 crops each and start at slot 4: 4 + 6 * 2 + 5 = 21.
    ASSERT_EQ(upload(2, 5, red, 2, 2), 0);
    EXPECT_NE(scene_->slot[21].texture, nullptr);
    EXPECT_EQ(mw_scene_crop_slot(2, 5), 21);
}

// Where each slot's texture sits after the moves, by which crop was uploaded there.
TEST_P(SceneRendererTest, CropAndScreenMoves) {
    auto solid = [](int w, int h, uint32_t word) {
        return std::vector<uint32_t>(size_t(w * h), word);
    };
    const uint32_t red = argb(255, 255, 0, 0), blue = argb(255, 0, 0, 255);
    // The three pictures differ in size, so the width in a slot tells which of them ended up
    // there. Screen 2 starts with a 1 x 1 crop that the later move has to replace.
    ASSERT_EQ(upload(1, 0, solid(3, 2, red), 3, 2), 0);
    ASSERT_EQ(upload(1, 1, solid(5, 4, blue), 5, 4), 0);
    ASSERT_EQ(upload(2, 0, solid(1, 1, blue), 1, 1), 0);
    // Kept to show that a move hands over the very same texture instead of making a new one.
    SDL_Texture *first = scene_->slot[10].texture;

    // Five moves that must change nothing: onto itself, or with a screen or crop outside its
    // range. A move onto itself that emptied its source last would lose the crop.
    mw_scene_move_crop(scene_, 1, 0, 1, 0); // to itself
    mw_scene_move_crop(scene_, 1, 0, 3, 0); // out of range
    mw_scene_move_crop(scene_, 1, -1, 1, 0);
    mw_scene_move_screen(scene_, 1, 1);
    mw_scene_move_screen(scene_, 1, 3);
    EXPECT_EQ(scene_->slot[10].texture, first);
    EXPECT_EQ(scene_->slot[10].width, 3);

    mw_scene_move_screen(scene_, 1, 2);
    // A screen moves as a whole: its six slots end up empty, and the width is reset together with
    // the texture.
    for (int c = 0; c < 6; ++c) {
        EXPECT_EQ(scene_->slot[mw_scene_crop_slot(1, c)].texture, nullptr) << c;
        EXPECT_EQ(scene_->slot[mw_scene_crop_slot(1, c)].width, 0) << c;
    }
    EXPECT_EQ(scene_->slot[16].texture, first);
    EXPECT_EQ(scene_->slot[16].width, 3);
    EXPECT_EQ(scene_->slot[16].height, 2);
    EXPECT_EQ(scene_->slot[17].width, 5);
    EXPECT_EQ(scene_->slot[17].height, 4);
    // The old lines are drawn from screen 2; the new lines' slot is empty until the next upload.
    draw({0, 0, 0}, {copy(16, 0, 0, 8, 8), copy(10, 8, 0, 8, 8)});
    // Slot 16 now shows red, where the blue 1 x 1 crop was before. Slot 10 draws nothing, so the
    // black background remains.
    EXPECT_EQ(at(4, 4).r, 255);
    EXPECT_EQ(at(12, 4).r, 0);

    // Screen 0 crop 3 is slot 4 + 3 = 7. Once there, the crop belongs to screen 0, and the release
    // of screen 2 below leaves it alone.
    mw_scene_move_crop(scene_, 2, 1, 0, 3);
    EXPECT_EQ(scene_->slot[17].texture, nullptr);
    EXPECT_EQ(scene_->slot[7].width, 5);
    mw_scene_release_screen(scene_, 3); // ignored
    EXPECT_NE(scene_->slot[16].texture, nullptr);
    mw_scene_release_screen(scene_, 2);
    EXPECT_EQ(scene_->slot[16].texture, nullptr);
    EXPECT_EQ(scene_->slot[16].width, 0);
    EXPECT_NE(scene_->slot[7].texture, nullptr);
}

INSTANTIATE_TEST_SUITE_P(Paths, SceneRendererTest, testing::Values(false, true), path_name);

// Needs no SDL renderer. Each colour becomes colour * 255 / alpha, rounded and capped at 255: 64
// at 128 is 127.5, so 128; 200 at 100 would be 510, so 255. Alpha 0 has no quotient and gives a
// zero word.
TEST(SceneRendererStraighten, PremultipliedWordsBecomeStraight) {
    const struct {
        const char *name;
        uint32_t in, want;
    } cases[] = {
        {"half-transparent: 64 at 128 becomes 128", argb(128, 64, 32, 1), argb(128, 128, 64, 2)},
        {"fully transparent becomes all zero", argb(0, 9, 9, 9), 0},
        {"opaque is kept", argb(255, 1, 128, 254), argb(255, 1, 128, 254)},
        {"a colour above its alpha is capped", argb(100, 200, 100, 50), argb(100, 255, 255, 128)},
        {"alpha 1", argb(1, 1, 0, 1), argb(1, 255, 0, 255)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Starts at 1, so the fully transparent case passes only if the zero is really written.
        uint32_t out = 1;
        mw_scene_straighten(reinterpret_cast<uint8_t *>(&out),
                            reinterpret_cast<const uint8_t *>(&c.in), 1, 1, 4);
        EXPECT_EQ(out, c.want) << std::hex << out;
    }
    // Source rows wider than the picture: only the picture is read, the output is packed.
    const uint32_t rows[] = {argb(128, 64, 0, 0), 0xDEADBEEF, argb(255, 7, 7, 7), 0xDEADBEEF};
    // Width 1 with 8 bytes a row: the second row starts at word 2, so words 0 and 2 are converted
    // and land side by side.
    uint32_t out[2] = {};
    mw_scene_straighten(reinterpret_cast<uint8_t *>(out), reinterpret_cast<const uint8_t *>(rows),
                        1, 2, 8);
    EXPECT_EQ(out[0], argb(128, 128, 0, 0));
    EXPECT_EQ(out[1], argb(255, 7, 7, 7));
}

// With no value given, metal uses vsync and the others do not. The value "0" turns it off, while
// "00", "yes" or "on" turn it on. For opengl and opengles2 turning it on is refused: vsync stays 0
// and the refusal is reported.
TEST(SceneRendererPacing, VsyncOrTheDisplayLink) {
    const struct {
        const char *renderer, *value;
        int vsync, refused;
    } cases[] = {
        {"metal", nullptr, 1, 0}, {"metal", "", 1, 0},        {"metal", "0", 0, 0},
        {"metal", "1", 1, 0},     {"opengl", nullptr, 0, 0},  {"opengl", "1", 0, 1},
        {"opengl", "0", 0, 0},    {"opengles2", "yes", 0, 1}, {"software", nullptr, 0, 0},
        {"software", "1", 1, 0},  {"software", "00", 1, 0},   {nullptr, nullptr, 0, 0},
        {nullptr, "", 0, 0},      {nullptr, "0", 0, 0},       {nullptr, "on", 1, 0},
    };
    for (const auto &c : cases) {
        // A std::string must not be built from a null pointer, so null names and values get a
        // label for the trace.
        SCOPED_TRACE(std::string(c.renderer ? c.renderer : "(none)") + " / " +
                     (c.value ? c.value : "(unset)"));
        // 7 is neither answer, so the comparison fails if the call leaves the output unwritten
        // when nothing was refused.
        int refused = 7;
        EXPECT_EQ(mw_scene_pacing_vsync(c.renderer, c.value, &refused), c.vsync);
        EXPECT_EQ(refused, c.refused);
    }
    // The refusal output is optional: a caller may pass null for it.
    EXPECT_EQ(mw_scene_pacing_vsync("metal", nullptr, nullptr), 1);
}

} // namespace
} // namespace mwtest
