/*
 * Shows one file chooser at a time and hands its outcome back through a callback. OpenPanel::open
 * gives each request a Run, shared by the panel, a worker thread and the queued answer, so it
 * outlives whichever lets go first. The worker tries viaPortal and goes on to viaZenity only when
 * that returns 0; a 1 means the question is settled, even with no file. Both waits run in short
 * steps and look at the cancel flag between them, which is how close(), a second open() and the
 * destructor stop them. The result then crosses to the main queue, where dropped decides whether
 * the callback still runs.
 */
#include "platform/chooser/open_panel.h"

#include "platform/process/process.h"

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <systemd/sd-bus.h>
#include <thread>
#include <unistd.h>

namespace mw::chooser {

namespace {

constexpr const char *kPortal = "org.freedesktop.portal.Desktop";
constexpr const char *kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char *kRequest = "org.freedesktop.portal.Request";
// 100 ms in microseconds. It bounds each wait step, so a cancel during a wait is noticed about
// that soon; a larger value makes the joins in open() and the destructor slower.
constexpr std::uint64_t kWaitStepUs = 100'000;

// Shared by all panels in the process, so no two requests get the same token and thus the same
// request path.
std::atomic<unsigned> tokens{0};
std::once_flag neitherLogged;

// These small owners let viaPortal return early at any step without leaking. The sd-bus release
// functions accept null, so an owner that was never filled is harmless.
struct Bus {
    sd_bus *bus = nullptr;
    ~Bus() { sd_bus_flush_close_unref(bus); }
};
struct Message {
    sd_bus_message *m = nullptr;
    ~Message() { sd_bus_message_unref(m); }
};
struct Slot {
    sd_bus_slot *slot = nullptr;
    ~Slot() { sd_bus_slot_unref(slot); }
};
struct Error {
    sd_bus_error e = SD_BUS_ERROR_NULL;
    ~Error() { sd_bus_error_free(&e); }
};

// Filled by onResponse, which runs inside sd_bus_process on the worker thread, the same thread
// that reads it. That is why it needs no lock.
struct Response {
    bool arrived = false;
    std::optional<std::filesystem::path> file;
    std::string portal; // the portal's unique name, once its reply named it
};

// Returning 0 tells sd-bus that no error occurred and that other handlers may still see the
// message.
int onResponse(sd_bus_message *m, void *userdata, sd_bus_error *) {
    auto *got = static_cast<Response *>(userdata);
    // Any client on the bus may send a signal to the request's path: only the portal's counts.
    const char *sender = sd_bus_message_get_sender(m);
    if (got->portal.empty() || !sender || got->portal != sender) return 0;
    // Set before the body is parsed, so a cancelled or malformed response also ends the loop in
    // viaPortal, just with no file.
    got->arrived = true;
    // Starts as non-zero, because only 0 means the user made a choice.
    std::uint32_t code = 2;
    if (sd_bus_message_read(m, "u", &code) < 0 || code != 0) return 0;
    if (sd_bus_message_enter_container(m, 'a', "{sv}") < 0) return 0;
    // Walks the results dictionary entry by entry until entering fails or finds no more. Keys
    // other than "uris" have their variant skipped and the entry exited, or the next entry could
    // not be entered.
    while (sd_bus_message_enter_container(m, 'e', "sv") > 0) {
        const char *key = nullptr;
        if (sd_bus_message_read(m, "s", &key) < 0) return 0;
        if (key && std::strcmp(key, "uris") == 0 &&
            sd_bus_message_enter_container(m, 'v', "as") > 0) {
            // Only the first URI is read, as the request asked for a single file. A URI that
            // pathOfFileUri refuses leaves file empty, which reads as a cancel.
            const char *uri = nullptr;
            if (sd_bus_message_enter_container(m, 'a', "s") > 0 &&
                sd_bus_message_read(m, "s", &uri) > 0 && uri)
                got->file = pathOfFileUri(uri);
            return 0;
        }
        if (sd_bus_message_skip(m, "v") < 0) return 0;
        sd_bus_message_exit_container(m);
    }
    return 0;
}

// The request's options as the portal reads them.
int appendOptions(sd_bus_message *m, const Options &o, const std::string &token) {
    // r carries the first negative result through the whole chain: every later step is skipped
    // once one fails, and the caller sees that error.
    int r = sd_bus_message_open_container(m, 'a', "{sv}");
    if (r >= 0) r = sd_bus_message_append(m, "{sv}", "handle_token", "s", token.c_str());
    if (r >= 0 && !o.acceptLabel.empty())
        r = sd_bus_message_append(m, "{sv}", "accept_label", "s", o.acceptLabel.c_str());
    if (r >= 0) r = sd_bus_message_append(m, "{sv}", "modal", "b", 1);
    if (r >= 0) r = sd_bus_message_append(m, "{sv}", "multiple", "b", 0);
    // Left out when empty. Otherwise the value is an array of (name, array of (kind, pattern)),
    // where kind 0 marks a glob such as "*.jpg".
    if (r >= 0 && !o.filters.empty()) {
        r = sd_bus_message_open_container(m, 'e', "sv");
        if (r >= 0) r = sd_bus_message_append(m, "s", "filters");
        if (r >= 0) r = sd_bus_message_open_container(m, 'v', "a(sa(us))");
        if (r >= 0) r = sd_bus_message_open_container(m, 'a', "(sa(us))");
        for (const Filter &f : o.filters) {
            if (r >= 0) r = sd_bus_message_open_container(m, 'r', "sa(us)");
            if (r >= 0) r = sd_bus_message_append(m, "s", f.name.c_str());
            if (r >= 0) r = sd_bus_message_open_container(m, 'a', "(us)");
            for (const std::string &p : f.patterns)
                if (r >= 0) r = sd_bus_message_append(m, "(us)", 0u, p.c_str());
            if (r >= 0) r = sd_bus_message_close_container(m);
            if (r >= 0) r = sd_bus_message_close_container(m);
        }
        // Closes the array, the variant and the dictionary entry, innermost first; sd-bus refuses
        // to close or send a message whose containers are out of step.
        if (r >= 0) r = sd_bus_message_close_container(m);
        if (r >= 0) r = sd_bus_message_close_container(m);
        if (r >= 0) r = sd_bus_message_close_container(m);
    }
    if (r >= 0 && o.folder) {
        // A byte string with its terminating zero.
        std::string folder = o.folder->string();
        r = sd_bus_message_open_container(m, 'e', "sv");
        if (r >= 0) r = sd_bus_message_append(m, "s", "current_folder");
        if (r >= 0) r = sd_bus_message_open_container(m, 'v', "ay");
        if (r >= 0) r = sd_bus_message_append_array(m, 'y', folder.c_str(), folder.size() + 1);
        if (r >= 0) r = sd_bus_message_close_container(m);
        if (r >= 0) r = sd_bus_message_close_container(m);
    }
    if (r >= 0) r = sd_bus_message_close_container(m);
    return r;
}

} // namespace

// options, done and queue are set before the thread starts and not changed afterwards, so they
// need no lock. cancel is the flag that crosses threads.
struct OpenPanel::Run {
    Options options;
    Answer done;
    mw_main_queue *queue = nullptr;
    std::atomic<bool> cancel{false};
    bool dropped = false; // main thread only: the panel went away, no answer
    std::thread thread;

    ~Run() {
        // Destroying a std::thread that is still joinable ends the process, so one that nobody
        // joined is let go here.
        if (thread.joinable()) thread.detach();
    }

    // 1 when the portal answered (or was closed), 0 when there is no portal to ask.
    int viaPortal(std::optional<std::filesystem::path> &result) {
        Bus b;
        if (sd_bus_open_user(&b.bus) < 0) return 0;
        const char *unique = nullptr;
        if (sd_bus_get_unique_name(b.bus, &unique) < 0 || !unique || unique[0] != ':') return 0;
        // The portal builds request paths from the caller's unique name without its colon and with
        // dots as underscores. For ":1.42", process 900 and the first token, the path becomes
        // /org/freedesktop/portal/desktop/request/1_42/mw900_1.
        std::string sender(unique + 1);
        for (char &c : sender)
            if (c == '.') c = '_';
        std::string token = "mw" + std::to_string(getpid()) + "_" + std::to_string(++tokens);
        std::string path = std::string(kPortalPath) + "/request/" + sender + "/" + token;
        // Declared before match because the match holds its address: locals are destroyed in
        // reverse, so the slot goes first and no callback can reach a dead Response.
        Response got;
        Slot match;
        // Matched before asking, so an answer sent at once is not missed.
        if (sd_bus_match_signal(b.bus, &match.slot, nullptr, path.c_str(), kRequest, "Response",
                                onResponse, &got) < 0)
            return 0;
        // OpenFile takes the parent window, the title and then the options, and they must be
        // appended in that order.
        Message call;
        if (sd_bus_message_new_method_call(b.bus, &call.m, kPortal, kPortalPath,
                                           "org.freedesktop.portal.FileChooser", "OpenFile") < 0 ||
            sd_bus_message_append(call.m, "ss", options.parentWindow.c_str(),
                                  options.title.c_str()) < 0 ||
            appendOptions(call.m, options, token) < 0)
            return 0;
        Error error;
        Message reply;
        // The timeout is in microseconds, so 5000 ms becomes 5,000,000. An error or a timeout here
        // returns 0 and lets zenity try.
        if (sd_bus_call(b.bus, call.m, std::uint64_t(options.callTimeoutMs) * 1000, &error.e,
                        &reply.m) < 0)
            return 0;
        const char *handle = nullptr;
        if (sd_bus_message_read(reply.m, "o", &handle) < 0 || !handle) return 0;
        // Signals that came meanwhile wait in the queue until sd_bus_process below.
        const char *portal = sd_bus_message_get_sender(reply.m);
        if (!portal) return 0;
        // From here on onResponse accepts signals; while this was empty it ignored them all.
        got.portal = portal;
        if (path != handle) {
            // An older portal names the request itself.
            path = handle;
            // Drops the match on the guessed path. Clearing the pointer keeps the Slot destructor
            // from releasing it again if the new match fails.
            sd_bus_slot_unref(match.slot);
            match.slot = nullptr;
            if (sd_bus_match_signal(b.bus, &match.slot, nullptr, path.c_str(), kRequest, "Response",
                                    onResponse, &got) < 0)
                return 1;
        }
        // From here each exit returns 1: the portal has taken the request, and a 0 would open
        // zenity as a second chooser.
        while (!got.arrived) {
            if (cancel.load()) {
                Error ignored;
                sd_bus_call_method(b.bus, kPortal, path.c_str(), kRequest, "Close", &ignored.e,
                                   nullptr, "");
                return 1;
            }
            int r = sd_bus_process(b.bus, nullptr);
            if (r < 0) return 1; // the bus went away: nothing was chosen
            // Waits only when nothing was processed; a positive r means more may be queued, so the
            // loop goes straight round again.
            if (r == 0) sd_bus_wait(b.bus, kWaitStepUs);
        }
        result = got.file;
        return 1;
    }

    // 1 when zenity ran, 0 when there is none.
    int viaZenity(std::optional<std::filesystem::path> &result) {
        std::string program = findProgram(options.zenity);
        if (program.empty()) return 0;
        std::vector<std::string> args = {program, "--file-selection", "--title=" + options.title};
        // The trailing slash makes zenity open inside the folder instead of preselecting it by
        // name.
        if (options.folder) args.push_back("--filename=" + options.folder->string() + "/");
        for (const Filter &f : options.filters) {
            // Gives for example "--file-filter=Photos | *.jpg *.JPG".
            std::string filter = "--file-filter=" + f.name + " |";
            for (const std::string &p : f.patterns)
                filter.append(" ").append(p);
            args.push_back(filter);
        }
        // Holds bare pointers into args, so args must not change until the child is spawned.
        std::vector<const char *> argv;
        for (const std::string &a : args)
            argv.push_back(a.c_str());
        argv.push_back(nullptr);
        mw_process_options po;
        po.path = program.c_str();
        po.argv = argv.data();
        po.stderr_mode = MW_PROCESS_STDERR_DISCARD;
        po.output_cap = 64 * 1024;
        mw_process *child = nullptr;
        if (mw_process_spawn(&po, &child) != 0) return 0;
        mw_process_result res;
        for (;;) {
            // Microseconds times 1000 gives nanoseconds, again 100 ms. -ETIMEDOUT means the child
            // is still running; any other result ends the loop.
            int r = mw_process_wait(child, std::int64_t(kWaitStepUs) * 1000, &res);
            if (r != -ETIMEDOUT) break;
            if (cancel.load()) {
                mw_process_terminate(child, &res);
                mw_process_destroy(child);
                return 1;
            }
        }
        mw_process_destroy(child);
        // Truncated output is dropped, since a cut path could name a different file.
        if (res.exited && res.exit_code == 0 && !res.out_truncated) {
            std::string out = res.out;
            while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
                out.pop_back();
            // Takes just a single absolute path; a line break left inside the output means no
            // file.
            if (!out.empty() && out.front() == '/' && out.find('\n') == std::string::npos)
                result = std::filesystem::path(out);
        }
        return 1;
    }

    // A name with a slash is tested as it stands, others are looked up along PATH. Empty PATH
    // entries are skipped, not read as the current directory. With "/usr/bin:/bin" the search
    // starts at 0, then 9, and ends when at reaches 14, past the length of 13.
    static std::string findProgram(const std::string &name) {
        if (name.empty()) return {};
        if (name.find('/') != std::string::npos)
            return ::access(name.c_str(), X_OK) == 0 ? name : std::string();
        const char *path = std::getenv("PATH");
        std::string dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
        std::size_t at = 0;
        while (at <= dirs.size()) {
            std::size_t end = dirs.find(':', at);
            if (end == std::string::npos) end = dirs.size();
            std::string dir = dirs.substr(at, end - at);
            if (!dir.empty()) {
                std::string candidate = dir + "/" + name;
                if (::access(candidate.c_str(), X_OK) == 0) return candidate;
            }
            at = end + 1;
        }
        return {};
    }

    static void work(std::shared_ptr<Run> run) {
        std::optional<std::filesystem::path> result;
        if (!run->viaPortal(result) && !run->viaZenity(result))
            std::call_once(neitherLogged, [] {
                std::fprintf(stderr, "[chooser] no desktop portal and no zenity: nothing can "
                                     "show a file chooser\n");
            });
        // A file picked just as the chooser was being closed is discarded, so a cancelled run
        // answers with none.
        if (run->cancel.load()) result.reset();
        // The lambda holds the Run, keeping done and dropped alive even when the panel is gone by
        // the time it runs.
        mw_main_queue_async(run->queue, [run, result] {
            if (!run->dropped && run->done) run->done(result);
        });
    }
};

OpenPanel::OpenPanel(mw_main_queue *mainQueue) : queue_(mainQueue) {}

// The worker may already have queued its answer. Setting dropped on the main thread, where that
// answer will run, silences it without a lock.
OpenPanel::~OpenPanel() {
    if (!run_) return;
    run_->dropped = true;
    run_->cancel = true;
    if (run_->thread.joinable()) run_->thread.join();
}

// Joining the earlier run first means its answer is queued before the new chooser starts.
void OpenPanel::open(const Options &options, Answer done) {
    if (run_) {
        run_->cancel = true;
        if (run_->thread.joinable()) run_->thread.join();
    }
    auto run = std::make_shared<Run>();
    run->options = options;
    run->done = std::move(done);
    run->queue = queue_;
    run_ = run;
    try {
        run->thread = std::thread(Run::work, run);
    } catch (const std::system_error &) {
        // With no thread to run on, the answer still goes through the queue, so done is not called
        // from inside open().
        mw_main_queue_async(queue_, [run] {
            if (!run->dropped && run->done) run->done(std::nullopt);
        });
    }
}

// Only raises the flag and returns; the worker sees it and queues the empty answer.
void OpenPanel::close() {
    if (run_) run_->cancel = true;
}

bool OpenPanel::isOpen() const {
    return run_ && !run_->cancel.load() && run_->thread.joinable();
}

// Each extension is added in both cases, "*.jpg" and "*.JPG", as globs may be matched
// case-sensitively.
std::vector<Filter> imageFilters(const std::string &name) {
    Filter f{name, {}};
    for (const char *ext : {"jpg", "jpeg", "jpe", "png", "heic", "heif"}) {
        f.patterns.push_back(std::string("*.") + ext);
        std::string upper = ext;
        // Works for lower-case ASCII letters only; an extension with a digit would come out
        // garbled.
        for (char &c : upper)
            c = char(c - 'a' + 'A');
        f.patterns.push_back("*." + upper);
    }
    return {f};
}

std::optional<std::filesystem::path> pathOfFileUri(const std::string &uri) {
    const std::string prefix = "file://";
    if (uri.compare(0, prefix.size(), prefix) != 0) return std::nullopt;
    std::string rest = uri.substr(prefix.size());
    // "file://localhost/..." names this machine too.
    if (rest.compare(0, 9, "localhost") == 0) rest.erase(0, 9);
    // Also turns away other hosts, and names that merely begin with "localhost", since what is
    // left does not start with a slash.
    if (rest.empty() || rest.front() != '/') return std::nullopt;
    std::string out;
    for (std::size_t i = 0; i < rest.size(); ++i) {
        if (rest[i] != '%') {
            out += rest[i];
            continue;
        }
        // Both digits are checked first because std::stoi would accept "+1" and throw on "zz".
        if (i + 2 >= rest.size() || !std::isxdigit(static_cast<unsigned char>(rest[i + 1])) ||
            !std::isxdigit(static_cast<unsigned char>(rest[i + 2])))
            return std::nullopt;
        char c = char(std::stoi(rest.substr(i + 1, 2), nullptr, 16));
        // A zero byte would cut the path short wherever it is passed on as a C string.
        if (c == 0) return std::nullopt;
        out += c;
        // Moves to the second digit; the loop's own step then passes it.
        i += 2;
    }
    return std::filesystem::path(out);
}

} // namespace mw::chooser
