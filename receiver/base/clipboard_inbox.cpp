/*
 * Runs the clipboard tool on a worker thread fed through a slot that holds one text. Posting fills
 * the slot and wakes the worker, which empties it, runs the tool with the lock released and counts
 * the run for the main loop to collect. The lock guards the slot, flags and counters; closing sets
 * a flag that the worker sees before it takes another text.
 */
#include "receiver/base/clipboard_inbox.h"

#include <system_error>

namespace {

void worker_main(mw_clipboard_inbox *box) {
    std::unique_lock<std::mutex> hold(box->lock);
    for (;;) {
        box->wake.wait(hold, [box] { return box->closed || box->has_pending; });
        if (box->closed) return;
        std::string text = std::move(box->pending);
        mw_clipboard_tool tool = box->pending_tool;
        box->pending.clear();
        box->has_pending = false;
        // Set under the same lock that clears has_pending, so the busy check never sees a gap
        // between waiting and running.
        box->running = true;
        hold.unlock();
        if (tool) tool(text.data(), text.size());
        hold.lock();
        box->running = false;
        box->written++;
        box->last_written = std::move(text);
    }
}

} // namespace

mw_clipboard_inbox::~mw_clipboard_inbox() {
    mw_clipboard_inbox_close(this);
}

int mw_clipboard_inbox_post(mw_clipboard_inbox *box, const char *text, mw_clipboard_tool tool) {
    if (!box || !tool) return 1;
    {
        std::lock_guard<std::mutex> hold(box->lock);
        if (box->closed) return 1;
        // The new worker blocks on the lock held here until the slot is filled.
        if (!box->worker.joinable()) {
            try {
                box->worker = std::thread(worker_main, box);
            } catch (const std::system_error &) {
                return -1;
            }
        }
        if (box->has_pending) box->replaced++;
        box->pending.assign(text ? text : "");
        box->pending_tool = tool;
        box->has_pending = true;
        box->posted++;
    }
    box->wake.notify_one();
    return 0;
}

uint64_t mw_clipboard_inbox_take_written(mw_clipboard_inbox *box, std::string *text) {
    if (!box) return 0;
    std::lock_guard<std::mutex> hold(box->lock);
    // With written 5 and taken 3 this returns 2, but only the fifth text is handed over.
    uint64_t n = box->written - box->taken;
    box->taken = box->written;
    if (n && text) *text = box->last_written;
    return n;
}

bool mw_clipboard_inbox_busy(mw_clipboard_inbox *box) {
    if (!box) return false;
    std::lock_guard<std::mutex> hold(box->lock);
    return box->has_pending || box->running;
}

void mw_clipboard_inbox_close(mw_clipboard_inbox *box) {
    if (!box) return;
    {
        std::lock_guard<std::mutex> hold(box->lock);
        box->closed = true;
        box->has_pending = false;
        box->pending.clear();
    }
    box->wake.notify_all();
    // Joined without the lock, which the worker needs to finish. A thread cannot join itself,
    // hence the id test.
    if (box->worker.joinable() && box->worker.get_id() != std::this_thread::get_id())
        box->worker.join();
}
