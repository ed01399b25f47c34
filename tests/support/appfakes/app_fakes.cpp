/*
 * Doubles that note what the App asks of them in one shared list of strings and keep the latest
 * arguments in public fields for tests to read. RecordingNeighbours::make() builds the makers the
 * App calls; each window or flow made belongs to the caller, while the test keeps a plain pointer
 * or the callbacks. Those makers capture the RecordingNeighbours object, so it must outlive them
 * and stay where it is. Some calls, such as update and setLook, change fields without adding a
 * line.
 */
#include "tests/support/appfakes/app_fakes.h"

namespace appfakes {

using namespace corvex;

// rfind from position 0 can match only at the start of a line. The prefix "card" therefore counts
// both "card show" and "card hide", and an empty prefix counts every line.
int count(const Calls &calls, const std::string &prefix) {
    int n = 0;
    for (const std::string &c : *calls)
        n += c.rfind(prefix, 0) == 0;
    return n;
}

namespace {

// No pane given is logged as "last", so show(std::nullopt) reads "preferences show last".
std::string paneName(std::optional<PreferencesPane> pane) {
    if (!pane) return "last";
    return *pane == PreferencesPane::general ? "general" : "fineTune";
}

} // namespace

void RecordingPreferences::setActions(const MenuActions &a) {
    actions = a;
    calls_->push_back("preferences actions");
}
void RecordingPreferences::setOnClose(std::function<void()> c) {
    onClose = std::move(c);
}
void RecordingPreferences::show(std::optional<PreferencesPane> pane) {
    visible = true;
    calls_->push_back("preferences show " + paneName(pane));
}
void RecordingPreferences::update(const MenuState &s) {
    state = s;
}
// visible is cleared before the callback runs, so a handler that asks isVisible() gets false. The
// line is logged even when the window was not showing.
void RecordingPreferences::close() {
    visible = false;
    calls_->push_back("preferences close");
    if (onClose) onClose();
}
void RecordingPreferences::raiseAboveOverlay(bool above) {
    raised = above;
}

void RecordingFirstRunCard::show() {
    shown = true;
    calls_->push_back("card show");
}
void RecordingFirstRunCard::hide() {
    shown = false;
    calls_->push_back("card hide");
}

void RecordingFlow::start() {
    calls_->push_back("flow start");
}
// onFinish is called without a check, so it has to be set before the flow is closed.
void RecordingFlow::close() {
    calls_->push_back("flow close");
    onFinish();
}

void RecordingUpdater::start() {
    calls_->push_back("updater start");
}
void RecordingUpdater::setPanelShowsOffers(bool shows) {
    calls_->push_back(std::string("updater offers ") + (shows ? "on" : "off"));
}
void RecordingUpdater::setAutomatic(bool automatic) {
    calls_->push_back(std::string("updater automatic ") + (automatic ? "on" : "off"));
}
void RecordingUpdater::checkForUpdates() {
    calls_->push_back("updater check");
}
void RecordingUpdater::installUpdate() {
    calls_->push_back("updater install");
}

// The with... flags are read here, and a false one leaves its maker unset. receiverInstalled and
// termsOwed are read on each call, so a test can change them after make().
AppNeighbours RecordingNeighbours::make() {
    AppNeighbours n;
    Calls c = calls;
    if (withPreferences)
        n.makePreferences = [this, c] {
            auto p = std::make_unique<RecordingPreferences>(c);
            // Moving the unique_ptr out does not move the object, so this pointer holds until the
            // new owner destroys it.
            preferences = p.get();
            return p;
        };
    if (withFirstRunCard)
        n.makeFirstRunCard = [this, c](FirstRunCardRequest r) {
            // The page is read before r is moved into the card.
            c->push_back(std::string("card make page ") + std::to_string(r.page));
            auto card_ = std::make_unique<RecordingFirstRunCard>(c, std::move(r));
            card = card_.get();
            return card_;
        };
    n.receiverAppInstalled = [this] { return receiverInstalled; };
    n.termsNeedAcceptance = [this](const mw::DefaultsDomain &, bool receiverNotInstalled) {
        return termsOwed && receiverNotInstalled;
    };
    n.acceptTerms = [c](const mw::DefaultsDomain &) { c->push_back("terms accepted"); };
    if (withTerms) {
        struct Terms final : TermsChangedPort {
            Calls calls;
            explicit Terms(Calls k) : calls(std::move(k)) {}
            void present(const std::optional<mw::ui::Screen> &) override {
                calls->push_back("terms present");
            }
        };
        // The window double only logs. The two callbacks stay in RecordingNeighbours, where a test
        // calls one to give the user's answer.
        n.makeTermsChanged = [this, c](std::function<void()> accept, std::function<void()> quit) {
            termsAccept = std::move(accept);
            termsQuit = std::move(quit);
            return std::make_unique<Terms>(c);
        };
    }
    if (withAbout) {
        struct About final : AboutPort {
            Calls calls;
            explicit About(Calls k) : calls(std::move(k)) {}
            void show() override { calls->push_back("about show"); }
        };
        n.makeAbout = [c] { return std::make_unique<About>(c); };
    }
    n.updater = updater;
    if (withFlow)
        n.makeCalibrationFlow = [this, c](const mw::ui::Screen &, FlowSettingsCallbacks s) {
            c->push_back("flow make");
            auto f = std::make_unique<RecordingFlow>(c, std::move(s));
            flow = f.get();
            return f;
        };
    return n;
}

void RecordingStatusItem::setLook(bool r, bool d) {
    resting = r;
    disabled = d;
}

void RecordingPanel::update(const MenuState &s) {
    state = s;
}
void RecordingPanel::show(const StatusAnchor &) {
    shown = true;
    calls_->push_back("panel show");
}
void RecordingPanel::toggle(const StatusAnchor &a) {
    if (shown)
        close();
    else
        show(a);
}
// Only a shown panel logs its closing, so closing twice adds one line.
void RecordingPanel::close() {
    if (shown) calls_->push_back("panel close");
    shown = false;
}
void RecordingPanel::popUpStatusMenu(std::vector<StatusMenuItem> items, const StatusAnchor &,
                                     std::function<void(const std::string &)> c) {
    // The rows are kept together with the callback so that choose() can later pass a row's action
    // to it.
    menu = std::move(items);
    chosen = std::move(c);
    calls_->push_back("menu pop up");
}

void RecordingCare::stop() {
    calls_->push_back("care stop");
}

} // namespace appfakes
