// A non-modal alert: a titled window with a message in bold, an informative text under it, an
// optional accessory view, and push buttons along the bottom, the first (the default, Return)
// rightmost. A press hands the button's tag (its index) to the handler; the main loop and every
// other window go on while the alert is up. The owner orders it out. Main thread.
#pragma once

#include "platform/ui/control.h"
#include "platform/ui/window.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace mw::ui {

// A rounded push button that draws its own title; the default one is filled.
class PushButton : public Button {
  public:
    explicit PushButton(const Rect &frame, std::string title, bool isDefault = false);
    bool isDefault() const { return default_; }
    // The width its title needs.
    static double widthFor(const std::string &title);
    void drawRect(Canvas &canvas, const Rect &dirty) override;

  private:
    bool default_;
};

class Alert {
  public:
    using Handler = std::function<void(int tag)>;

    // `server` may be null (the window is then never shown).
    explicit Alert(WindowServer *server);
    ~Alert();
    Alert(const Alert &) = delete;
    Alert &operator=(const Alert &) = delete;

    void setMessageText(std::string text) { message_ = std::move(text); }
    void setInformativeText(std::string text) { informative_ = std::move(text); }
    const std::string &messageText() const { return message_; }
    const std::string &informativeText() const { return informative_; }
    // Buttons in order: tag 0 first. The first answers Return.
    void addButton(std::string title);
    void setAccessoryView(ViewRef view) { accessory_ = std::move(view); }
    const ViewRef &accessoryView() const { return accessory_; }
    void setHandler(Handler handler) { handler_ = std::move(handler); }

    // Builds the window and its buttons from what is set (again after a change).
    void layout();
    // After layout: the window and the buttons by tag.
    Window *window() const { return window_.get(); }
    size_t buttonCount() const { return buttons_.size(); }
    PushButton *button(size_t tag) const;
    // Runs the handler as a press of the button would (no handler: nothing).
    void press(int tag);

  private:
    WindowServer *server_;
    std::string message_, informative_;
    std::vector<std::string> titles_;
    ViewRef accessory_;
    Handler handler_;
    std::unique_ptr<Window> window_;
    std::vector<std::shared_ptr<PushButton>> buttons_;
};

// Centres a window on its server's main screen (the visible part), whole points.
void centreOnMainScreen(Window &window);

} // namespace mw::ui
