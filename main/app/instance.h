// One running app a user. The first start takes a lock in $XDG_RUNTIME_DIR/corvex and listens on
// a socket beside it; a later start hands its request to that one and exits 0.
//
// The protocol, one connection a request: the later start sends one line ending in "\n",
// "reopen" (no URL among its arguments) or "url <URL>" (one connection for each URL, in the
// order given), and the holder answers "ok\n" once it has taken the request, then closes. A line
// longer than kInstanceLineMax bytes, not UTF-8, with another verb, from another user or too
// slow to arrive is closed with one log line and does nothing.
//
// Without XDG_RUNTIME_DIR (or with a folder there that is not safe to use) every start runs on
// its own, and says so in the log.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace corvex {

inline constexpr std::size_t kInstanceLineMax = 2048; // bytes of a line, its "\n" not counted

struct InstanceOptions {
    std::string runtimeDir;     // empty: $XDG_RUNTIME_DIR
    int handOverWaitMs = 10000; // a later start: how long it tries to reach the holder
    // ... and how long it waits for each "ok", which comes once the app's run loop runs
    int answerWaitMs = 20000;
    int lineWaitMs = 2000;           // the holder: how long a connection may take to send its line
    std::size_t maxConnections = 16; // the holder: connections open at once; more are refused
};

// The URLs among the program's arguments (argv without argv[0]): every argument that does not
// begin with "-", and everything after "--".
std::vector<std::string> instanceURLs(const std::vector<std::string> &arguments);

class Instance {
  public:
    enum class Role {
        holder,     // this start is the app: poll fd() and call step() from the run loop
        handedOver, // the running app took the request: exit 0
        alone,      // no single instance here (logged): run as the app
        failed,     // a running app holds the lock but did not answer (logged): exit 1
    };

    // Takes the lock, or hands the request (the URLs, or a reopen when there are none) to the
    // app that holds it. Blocks at most about handOverWaitMs + answerWaitMs per URL.
    static Instance start(const std::vector<std::string> &urls,
                          const InstanceOptions &options = {});

    Instance(Instance &&) noexcept;
    Instance &operator=(Instance &&) noexcept;
    ~Instance(); // a holder closes its socket and lets the lock go

    Role role() const { return role_; }
    // The socket's path, when this start holds it.
    const std::string &socketPath() const;
    // Readable when step() has work: a connection, a line, a deadline. -1 unless holder.
    int fd() const;
    // Accepts, reads and answers without blocking; runs the callbacks on the caller's thread.
    // Later starts that come before the first step wait in the socket's queue for their "ok".
    void step();

    // A later start without URLs.
    std::function<void()> onReopen = [] {};
    // A later start's URL, as it came (the caller applies isCalibrateURL).
    std::function<void(const std::string &url)> onOpenURL = [](const std::string &) {};

  private:
    struct Holder;
    explicit Instance(Role role);
    Role role_;
    std::unique_ptr<Holder> holder_;
};

} // namespace corvex
