// The running `corvex` calibrated from end to end on a private X server: a second start hands
// over "local-corvex://calibrate", the card's Start and Use AirDrop are clicked where the card
// lays its buttons out, and three photos of a panel with a known tint, taken under the
// correction in force at each shot, are dropped into Downloads the way a phone app shares
// them. The stored record ends matched, with the measured map close to the panel's truth, and
// the edge bands over a white window show the map's gains.
#include "main/calibrationflow/calibration_card.h"
#include "main/foundation/graphite_controls.h"
#include "main/foundation/words.h"
#include "platform/screencapture/screen_capture.h"
#include "tests/main/calibration/analysis/panel_truth.h"
#include "tests/main/program/xvfb/corvex_run.h"
#include "tests/platform/screencapture/painted_window.h"
#include "tests/support/dbus/private_bus.h"
#include "tests/support/dbus/sni_watcher.h"
#include "tests/support/imagefiles/image_files.h"
#include "tests/support/ui_fonts.h"
#include "tests/support/xvfb/xvfb_server.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <sys/stat.h>

namespace {

using namespace corvextest;
using corvex::GraphiteButton;

constexpr int kWidth = 1280; // the panel's 16:9
constexpr int kHeight = 720;
constexpr int kWait = 60000; // generous: a loaded machine runs the analysis under sanitizers

class CorvexCalibrate : public ::testing::Test {
  protected:
    void SetUp() override {
        if (system("command -v xdotool >/dev/null 2>&1") != 0)
            GTEST_SKIP() << "xdotool is not installed (scripts/setup installs it)";
        if (system("command -v dbus-daemon >/dev/null 2>&1") != 0)
            GTEST_SKIP() << "dbus-daemon is not installed (scripts/setup installs dbus)";
        x_ = std::make_unique<mwtest::XvfbServer>(kWidth, kHeight);
        if (!x_->started()) GTEST_SKIP() << x_->error();
        bus_ = std::make_unique<dbustest::PrivateBus>("", dbustest::BusKind::session);
        if (bus_->address().empty()) GTEST_SKIP() << "the private dbus-daemon did not start";
    }

    const std::string &display() const { return x_->display(); }

    bool xdotool(const std::string &args) const {
        std::string command = "DISPLAY=";
        command.append(display()).append(" timeout 60 xdotool ").append(args);
        command.append(" >/dev/null 2>&1");
        return system(command.c_str()) == 0;
    }

    bool click(double x, double y) const {
        return xdotool("mousemove --sync " + std::to_string(std::lround(x)) + " " +
                       std::to_string(std::lround(y)) + " click 1");
    }

    // The card: the process's shown window that is not the test screen.
    static std::optional<mw_window_info> cardOf(pid_t pid) {
        for (const mw_window_info &w : shownWindowsOf(pid))
            if (!(w.x == 0 && w.y == 0 && w.width == kWidth && w.height == kHeight)) return w;
        return std::nullopt;
    }
    static bool coverShown(pid_t pid) {
        for (const mw_window_info &w : shownWindowsOf(pid))
            if (w.x == 0 && w.y == 0 && w.width == kWidth && w.height == kHeight) return true;
        return false;
    }

    // The card once it has held still for a second (its moves are over).
    static std::optional<mw_window_info> stillCard(pid_t pid) {
        std::optional<mw_window_info> last;
        int still = 0;
        waitFor(kWait, [&] {
            std::optional<mw_window_info> now = cardOf(pid);
            const bool same = now && last && now->x == last->x && now->y == last->y &&
                              now->width == last->width && now->height == last->height;
            still = same ? still + 1 : 0;
            last = now;
            return still >= 20;
        });
        return still >= 20 ? last : std::nullopt;
    }

    // Where a button's middle lies: the card lays its shown buttons from the right edge of its
    // content, 8 apart, at the bottom; `before` are the titles of the buttons right of it.
    static std::pair<double, double> buttonMiddle(const mw_window_info &card,
                                                  const std::vector<corvex::Words::Key> &before,
                                                  corvex::Words::Key title) {
        mwtest::useAppFonts(); // the measures of the app's own fonts, as corvex lays them out
        auto widthOf = [](corvex::Words::Key key, GraphiteButton::Style style) {
            GraphiteButton b(corvex::Words::text(key), style, GraphiteButton::Metrics::large);
            return std::ceil(b.intrinsicContentSize().width);
        };
        const auto &in = corvex::CalibrationCard::insets;
        double right = card.x + card.width - in.right;
        for (std::size_t i = 0; i < before.size(); ++i)
            right -= widthOf(before[i], i == 0 ? GraphiteButton::Style::primary
                                               : GraphiteButton::Style::secondary) +
                     8;
        const double w = widthOf(title, before.empty() ? GraphiteButton::Style::primary
                                                       : GraphiteButton::Style::secondary);
        const double h = GraphiteButton::values(GraphiteButton::Metrics::large).height;
        return {right - w / 2, card.y + card.height - in.bottom - h / 2};
    }

    std::unique_ptr<mwtest::XvfbServer> x_;
    std::unique_ptr<dbustest::PrivateBus> bus_;
};

// Whether the process has an inotify watch on the folder: the arrival watch is on.
bool watching(pid_t pid, const fs::path &folder) {
    struct stat st {};
    if (stat(folder.c_str(), &st) != 0) return false;
    char ino[32];
    snprintf(ino, sizeof ino, "ino:%llx ", static_cast<unsigned long long>(st.st_ino));
    std::error_code ec;
    for (const auto &e : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fdinfo", ec)) {
        std::ifstream in(e.path());
        std::string line;
        while (std::getline(in, line))
            if (line.rfind("inotify wd:", 0) == 0 && line.find(ino) != std::string::npos)
                return true;
    }
    return false;
}

std::optional<corvex::Settings> stored(const fs::path &home) {
    mw::DefaultsStore store((home / "Library" / "Preferences").string());
    return corvex::Settings::load(mw::DefaultsDomain(store, std::string(corvex::kAppDomain)));
}

// The middle of the test screen as the X server shows it.
std::optional<uint32_t> middlePixel(const std::string &display) {
    mw_screen_image image;
    if (!mw_screen_image_read_plain(display.c_str(), kWidth / 2, kHeight / 2, 1, 1, &image))
        return std::nullopt;
    return image.at(0, 0);
}

// White as the bands show it at a screen pixel under these settings: 255 times each channel's
// gain at the pixel's centre, worked out by the test's own model of the correction.
struct Rgb8 {
    int r, g, b;
};
Rgb8 whiteUnder(const corvex::Settings &s, int x, int y) {
    const corvex::Reduction cut = analysistest::correctionInForce(
        s, (x + 0.5) / kWidth, (y + 0.5) / kHeight, double(kWidth) / kHeight);
    auto code = [](double keep) { return int(std::lround(255 * keep)); };
    return {code(1 - cut.red), 255, code(1 - cut.blue)};
}
Rgb8 channels(uint32_t rgb) {
    return {int(rgb >> 16 & 0xff), int(rgb >> 8 & 0xff), int(rgb & 0xff)};
}
int farthest(const Rgb8 &a, const Rgb8 &b) {
    return std::max({std::abs(a.r - b.r), std::abs(a.g - b.g), std::abs(a.b - b.b)});
}
std::ostream &operator<<(std::ostream &o, const Rgb8 &c) {
    return o << "(" << c.r << ", " << c.g << ", " << c.b << ")";
}

TEST_F(CorvexCalibrate, ThreePhotosDroppedInDownloadsEndMatched) {
    using K = corvex::Words::Key;
    dbustest::SniWatcher watcher(bus_->address());
    ASSERT_TRUE(waitFor(10000, [&] { return watcher.ready(); }));
    CorvexHome home;
    const fs::path downloads = home.path / "Downloads";
    fs::create_directories(downloads);
    pid_t pid = start(home.env(display(), bus_->address()), home.err());
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(waitFor(kWait, [&] { return watcher.item().icon.size() == 2; }))
        << slurp(home.err());

    const fs::path second = home.path / "second.err";
    pid_t url = start(home.env(display(), bus_->address()), second, {"local-corvex://calibrate"});
    ASSERT_EQ(waitExit(url, kWait), 0) << slurp(second);
    ASSERT_TRUE(waitFor(kWait, [&] { return coverShown(pid) && cardOf(pid); }))
        << slurp(home.err());

    // Start: the card's one button at the right.
    std::optional<mw_window_info> card = stillCard(pid);
    ASSERT_TRUE(card) << slurp(home.err());
    const mw_window_info intro = *card;
    {
        const auto [x, y] = buttonMiddle(intro, {}, K::start);
        ASSERT_TRUE(click(x, y));
    }
    ASSERT_TRUE(waitFor(kWait,
                        [&] {
                            const std::optional<mw_window_info> now = cardOf(pid);
                            return now && (now->x != intro.x || now->y != intro.y ||
                                           now->height != intro.height);
                        }))
        << "Start was not taken\n"
        << slurp(home.err());

    mwtest::PhotoSetup setup = analysistest::cleanSetup();
    setup.aspect = double(kWidth) / kHeight;
    std::optional<analysistest::Shot> whiteShot; // for the truth of the map
    std::optional<corvex::Settings> rough;       // the correction the first photo was taken under
    const std::pair<const char *, double> shots[] = {
        {"IMG_0001.png", 1.0}, {"IMG_0002.png", 0.72}, {"IMG_0003.png", 1.0}};
    int index = 0;
    for (const auto &[name, level] : shots) {
        SCOPED_TRACE(name);
        ++index;
        // Use AirDrop once the card shows the photo step and holds still; clicked again should
        // a click land while the card was still on its way.
        ASSERT_TRUE(waitFor(kWait, [&] {
            card = stillCard(pid);
            if (!card) return false;
            const auto [x, y] = buttonMiddle(*card, {K::takePhoto}, K::useAirDrop);
            click(x, y);
            return waitFor(5000, [&] { return watching(pid, downloads); });
        })) << slurp(home.err());

        // The photo, under the correction in force now, written aside and moved in whole.
        const std::optional<corvex::Settings> inForce = stored(home.path);
        ASSERT_TRUE(inForce);
        mwtest::PhotoSetup s = setup;
        s.level = level;
        mwtest::SyntheticPhoto photo = analysistest::renderPanel(s, *inForce);
        if (index == 1) {
            whiteShot = analysistest::Shot{photo, {}};
            rough = inForce;
        }
        mwtest::Picture picture;
        picture.width = static_cast<int>(photo.width);
        picture.height = static_cast<int>(photo.height);
        picture.rgba = std::move(photo.rgba);
        const fs::path aside = home.path / (std::string(name) + ".part");
        mwtest::writeFile(aside, mwtest::encodePng(picture));
        fs::rename(aside, downloads / name);

        ASSERT_TRUE(waitFor(kWait, [&] { return !watching(pid, downloads); }))
            << "the photo was never taken in\n"
            << slurp(home.err());
        // Each report shows its own way: the grey test screen, the map stored, the residual.
        const char *const awaited[] = {"the grey test screen", "a stored map", "a stored residual"};
        const bool reported = waitFor(kWait, [&] {
            if (index == 1) {
                const std::optional<uint32_t> p = middlePixel(display());
                return p && ((*p >> 8) & 0xff) < 240;
            }
            const std::optional<corvex::Settings> now = stored(home.path);
            return now && (index == 2 ? now->map.has_value() : now->residual.has_value());
        });
        ASSERT_TRUE(reported) << "no " << awaited[index - 1] << "\n" << slurp(home.err());
    }

    const std::optional<corvex::Settings> result = stored(home.path);
    ASSERT_TRUE(result && result->map && result->residual);
    EXPECT_LE(*result->residual, analysistest::matchedResidual) << "not matched";
    EXPECT_EQ(result->lessRed, 0);
    const analysistest::MapError error = analysistest::compareWithTruth(*result->map, *whiteShot);
    EXPECT_LE(error.interiorP95, 0.01);
    for (const char *kept : {"white.png", "grey.png", "check.png"})
        EXPECT_TRUE(fs::is_regular_file(home.path / "Library" / "Application Support" /
                                        "app.corvex.CorVex" / "Photos" / kept))
            << kept;

    // A white window laid over everything: the bands raise themselves above it again and show it
    // at the map's gains, no longer at the rough correction the first photos were taken under.
    // The points lie along the edges, where the two differ by more than the tolerance twice over.
    mwtest::PaintedWindow white(display(), 0, 0, kWidth, kHeight, 0xffffff);
    ASSERT_TRUE(white.open());
    mwtest::PixelReader screen(display());
    ASSERT_TRUE(screen.open());
    struct Point {
        int x, y;
        Rgb8 map, rough;
    };
    std::vector<Point> points;
    for (const auto &[x, y] : {std::pair{1, kHeight / 2},
                               {kWidth - 2, kHeight / 3},
                               {60, 200},
                               {kWidth / 3, 1},
                               {2 * kWidth / 3, kHeight - 2},
                               {kWidth - 90, 500}})
        points.push_back({x, y, whiteUnder(*result, x, y), whiteUnder(*rough, x, y)});
    for (const Point &p : points)
        ASSERT_GT(farthest(p.map, p.rough), 4)
            << "(" << p.x << ", " << p.y << ") tells the map " << p.map << " from the rough band "
            << p.rough << " no better than the tolerance";
    auto shownAt = [&](const Point &p) { return channels(screen.at(p.x, p.y)); };
    waitFor(kWait, [&] {
        return std::all_of(points.begin(), points.end(),
                           [&](const Point &p) { return farthest(shownAt(p), p.map) <= 2; });
    });
    for (const Point &p : points) {
        const Rgb8 shown = shownAt(p);
        EXPECT_LE(farthest(shown, p.map), 2)
            << "at (" << p.x << ", " << p.y << ") shown " << shown << ", the map's gains " << p.map
            << ", the rough band " << p.rough;
        EXPECT_GT(farthest(shown, p.rough), 2)
            << "at (" << p.x << ", " << p.y << ") still the rough band " << p.rough;
    }

    kill(pid, SIGTERM);
    EXPECT_EQ(waitExit(pid, 30000), 0) << slurp(home.err());
}

} // namespace
