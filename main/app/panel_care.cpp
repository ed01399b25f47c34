/*
 * Runs a three-phase machine from one repeating main-queue timer: tick measures the time since the
 * last tick and the idle time, then counts use or drives a running rest. startRest, goDark and
 * endRest change the phase; stop wraps endRest with the slower timer and the change notice. Login
 * manager notices and the sleep-time read hop from their threads to the main queue and hold State
 * weakly, so late ones do nothing once it is gone.
 */
#include "main/app/panel_care.h"

#include "main/app/panel_care_backlight.h"
#include "main/app/panel_care_rules.h"
#include "main/app/panel_care_system.h"
#include "main/correction/screen_helpers.h"
#include "main/correction/settings.h"
#include "platform/logind/logind.h"

#include <thread>

namespace corvex {

namespace {

constexpr std::string_view kRestoreKey = "careRestoreBacklight";
constexpr int kRestLevel = mw::ui::WindowLevel::screenSaver;

double seconds(int64_t ns) {
    return static_cast<double>(ns) / MW_NS_PER_SEC;
}

} // namespace

struct PanelCare::State {
    State(PanelCare &owner, mw::ui::WindowServer &server, mw_main_queue *queue,
          PanelCareOptions &options)
        : owner(owner), server(server), queue(queue),
          defaults(options.defaults ? *options.defaults : Settings::standardDomain()),
          system(options.logind) {}

    PanelCare &owner;
    mw::ui::WindowServer &server;
    mw_main_queue *queue;
    mw::DefaultsDomain defaults;
    PanelCareSystem system;
    std::weak_ptr<State> self;

    Phase phase = Phase::watching;
    double onScreen = 0;
    int64_t lastTick = 0;
    int64_t phaseStart = 0;
    double lastIdle = 0;
    double away = panel_care::kAwayDefault;
    double interval = 0;
    // Bumped by each schedule call; a queued callback with an older number returns without
    // ticking, which is how a timer is cancelled.
    uint64_t timerGeneration = 0;
    std::unique_ptr<mw::ui::Window> window;

    int awayReads = 0;
    std::thread awayReader;

    // What the login manager's thread needs to reach us on the main queue.
    struct Bridge {
        mw_main_queue *queue;
        std::weak_ptr<State> state;
    };
    // Its address is the context of both watches, so it must stay alive until unobserve has ended
    // them.
    std::unique_ptr<Bridge> bridge;
    int sleepWatch = -1, activeWatch = -1;

    int64_t now() const { return mw_main_queue_now_ns(queue); }
    double elapsed() const { return std::max(0.0, seconds(now() - phaseStart)); }

    void schedule(double intervalSeconds) {
        interval = intervalSeconds;
        const uint64_t generation = ++timerGeneration;
        post(generation);
    }
    // Queues a single shot. Its callback posts the next one before ticking, under the same
    // generation, so a schedule call inside tick makes that next shot stale and only the new timer
    // runs on.
    void post(uint64_t generation) {
        const auto delay = static_cast<int64_t>(interval * MW_NS_PER_SEC);
        mw_main_queue_after(queue, delay, [weak = self, generation] {
            auto s = weak.lock();
            if (!s || s->timerGeneration != generation) return;
            s->post(generation); // repeats until rescheduled
            s->tick();
        });
    }

    std::optional<mw::ui::Screen> builtIn() const {
        const auto screens = server.screens();
        return builtInScreen(screens);
    }

    void tick() {
        const int64_t t = now();
        // Capped, so a main queue stalled for a minute adds 5 s of use, not 60.
        const double step = panel_care::tickStep(seconds(t - lastTick));
        lastTick = t;
        // An unknown idle time becomes 0, which reads as input: use keeps counting, no rest starts
        // and a running one ends.
        const double idle = system.idleSeconds().value_or(0);
        if (phase != Phase::watching) {
            if (owner.holdOff() || panel_care::inputSeen(idle, lastIdle)) {
                stop();
            } else if (phase == Phase::refreshing) {
                const double e = elapsed();
                if (e >= panel_care::kRestLength) {
                    goDark();
                } else {
                    const int index = panel_care::colourIndex(e);
                    // Repaints only when the colour changes: at 3.1 s with a 0.25 s step, index 1
                    // differs from index 0 at 2.85 s.
                    if (index != panel_care::colourIndex(e - step)) showColour(index);
                }
            }
        } else {
            watch(step, idle);
        }
        lastIdle = idle;
    }

    // Counts use until the idle time reaches the away time, then starts a rest if enough was
    // counted. Shorter pauses still count: with away at 600 s, 599 idle seconds add to onScreen.
    void watch(double step, double idle) {
        const auto screen = builtIn();
        if (!screen) return;
        const auto display = Backlight::displayID(*screen);
        if (!display || system.displayAsleep()) return;
        if (away > idle) {
            onScreen += step;
        } else if (owner.enabled && onScreen >= panel_care::kOnScreenNeeded && !owner.holdOff() &&
                   !system.otherDisplaySleepHold()) {
            startRest(*screen, *display);
        }
    }

    void startRest(const mw::ui::Screen &screen, uint32_t display) {
        phase = Phase::refreshing;
        phaseStart = now();
        system.holdDisplaySleep();
        if (const auto b = Backlight::brightness(display)) {
            // Stored before the light goes out, so a process that dies mid-rest leaves the level
            // for the next start to give back. If the brightness cannot be read, it is not dimmed
            // either.
            defaults.set(kRestoreKey, static_cast<double>(*b));
            Backlight::setBrightness(display, 0.0f);
        }
        window = makeScreenWindow(server, screen, kRestLevel);
        window->setOpaque(true);
        showColour(0);
        window->orderFront();
        system.hideCursorUntilMouseMoves();
        schedule(panel_care::kRestInterval);
        owner.onChange(phase);
    }

    void showColour(int index) {
        if (!window) return;
        const auto c = panel_care::restColour(index);
        window->setBackgroundColour({c.red, c.green, c.blue, 1});
    }

    // The count starts over and the hold is let go so the display may sleep. The black window, the
    // dimmed backlight and the 0.25 s tick stay, so input still ends the phase quickly.
    void goDark() {
        phase = Phase::dark;
        phaseStart = now();
        onScreen = 0;
        showColour(panel_care::kBlack);
        system.releaseDisplaySleep();
        owner.onChange(phase);
    }

    // Takes the rest away and gives the brightness back; whether one was running.
    bool endRest() {
        if (phase == Phase::watching) return false;
        // Only a rest cut short is prorated, as goDark has already zeroed the count. Stopping 150
        // s into the 600 turns 1800 s into 1350, so another 450 s of use is needed.
        if (phase == Phase::refreshing)
            onScreen = panel_care::onScreenAfterStop(onScreen, elapsed());
        if (window) window->orderOut();
        window.reset();
        system.releaseDisplaySleep();
        restoreBrightness();
        phase = Phase::watching;
        return true;
    }

    void stop() {
        if (!endRest()) return;
        lastTick = now();
        schedule(panel_care::kWatchInterval);
        owner.onChange(phase);
    }

    void restoreBrightness() {
        const auto stored = defaults.get(kRestoreKey);
        if (!stored) return;
        const auto level = stored->asNumber();
        const auto screen = builtIn();
        const auto display = screen ? Backlight::displayID(*screen) : std::nullopt;
        if (level && display) Backlight::setBrightness(*display, static_cast<float>(*level));
        // Removed so that a later start cannot put this old level over one the user has set since.
        defaults.remove(kRestoreKey);
    }

    // The display's sleep time is read off the main thread; the answer comes back on it.
    void readAwayTime() {
        // Assigning to a thread that is still joinable would terminate the process, so an earlier
        // read is waited for first.
        if (awayReader.joinable()) awayReader.join();
        awayReader = std::thread([q = queue, weak = self] {
            const auto minutes = PanelCareSystem::displaySleepMinutes();
            mw_main_queue_async(q, [weak, minutes] {
                auto s = weak.lock();
                if (!s) return;
                ++s->awayReads;
                // Nothing to read: the away time stays as it was.
                if (minutes) s->away = panel_care::awayFromDisplaySleep(minutes);
            });
        });
    }

    // Runs on the login manager's thread, so it touches only the bridge and leaves State to the
    // main queue. Only the notice after a sleep is acted on.
    static void onSleep(void *ctx, bool before) {
        if (before) return;
        auto *b = static_cast<Bridge *>(ctx);
        mw_main_queue_async(b->queue, [weak = b->state] {
            if (auto s = weak.lock()) {
                s->stop();
                s->readAwayTime();
            }
        });
    }

    static void onActive(void *ctx, bool active) {
        if (active) return;
        auto *b = static_cast<Bridge *>(ctx);
        mw_main_queue_async(b->queue, [weak = b->state] {
            if (auto s = weak.lock()) s->stop();
        });
    }

    void observe() {
        bridge = std::make_unique<Bridge>(Bridge{queue, self});
        mw_logind *l = system.logind();
        if (!l) return;
        sleepWatch = mw_logind_watch_sleep(l, onSleep, bridge.get());
        activeWatch = mw_logind_watch_active(l, "auto", onActive, bridge.get());
    }

    void unobserve() {
        mw_logind *l = system.logind();
        if (l && sleepWatch > 0) mw_logind_unwatch_sleep(l, sleepWatch);
        if (l && activeWatch > 0) mw_logind_unwatch_active(l, activeWatch);
        sleepWatch = activeWatch = -1;
    }
};

PanelCare::PanelCare(mw::ui::WindowServer &server, mw_main_queue *queue, PanelCareOptions options)
    : state_(std::make_shared<State>(*this, server, queue, options)) {
    State &s = *state_;
    // Has to be set before readAwayTime, observe and schedule, which copy it into their callbacks;
    // from an empty pointer those callbacks would do nothing.
    s.self = state_;
    s.lastTick = s.phaseStart = s.now();
    s.restoreBrightness();
    s.readAwayTime();
    s.observe();
    s.schedule(panel_care::kWatchInterval);
}

PanelCare::~PanelCare() {
    State &s = *state_;
    // The watches go first, while the bridge they point to still exists, and the reader is joined
    // because destroying a joinable thread terminates the process. endRest is used rather than
    // stop, so no timer is started and onChange is not called.
    s.unobserve();
    if (s.awayReader.joinable()) s.awayReader.join();
    // Going away mid-rest still gives the panel back.
    s.endRest();
}

PanelCare::Phase PanelCare::phase() const {
    return state_->phase;
}

std::optional<int64_t> PanelCare::minutesLeft() const {
    if (state_->phase != Phase::refreshing) return std::nullopt;
    return panel_care::minutesLeft(state_->elapsed());
}

int64_t PanelCare::awayMinutes() const {
    return panel_care::awayMinutes(state_->away);
}

void PanelCare::stop() {
    state_->stop();
}

void PanelCare::tick() {
    state_->tick();
}

double PanelCare::onScreenSeconds() const {
    return state_->onScreen;
}

double PanelCare::awaySeconds() const {
    return state_->away;
}

double PanelCare::tickInterval() const {
    return state_->interval;
}

int PanelCare::awayReads() const {
    return state_->awayReads;
}

const mw::ui::Window *PanelCare::restWindow() const {
    return state_->window.get();
}

} // namespace corvex
