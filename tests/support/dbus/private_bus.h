// A private dbus-daemon on a socket in a temporary folder, configured as a system bus or as a
// session bus, for the sd-bus backends' tests, and python3-dbusmock serving a template on it.
#pragma once

#include <string>
#include <vector>

struct sd_bus;

namespace dbustest {

// A started client connection to the bus at address (sd_bus_flush_close_unref it); null when
// the bus does not answer.
sd_bus *open_client(const std::string &address);

enum class BusKind { system, session };

class PrivateBus {
  public:
    // Starts dbus-daemon; address() is empty when it could not start (within 10 s). extra_policy
    // is more rules for the default context, after the ones that allow everything (such as a
    // deny of one destination).
    explicit PrivateBus(const std::string &extra_policy = "", BusKind kind = BusKind::system);
    ~PrivateBus();
    PrivateBus(const PrivateBus &) = delete;
    PrivateBus &operator=(const PrivateBus &) = delete;
    const std::string &address() const { return address_; }

  private:
    std::string dir_, address_;
    int pid_ = -1;
};

// python3-dbusmock with a template, on the bus at address as its system bus. ready() tells
// whether the template's name appeared on the bus (within 20 s); missing() says why it cannot
// run here at all (empty when it can).
class MockTemplate {
  public:
    MockTemplate(const std::string &address, const std::string &template_name,
                 const std::string &bus_name);
    ~MockTemplate();
    MockTemplate(const MockTemplate &) = delete;
    MockTemplate &operator=(const MockTemplate &) = delete;
    bool ready() const { return ready_; }

    // Why python3-dbusmock cannot run on this machine, or empty.
    static std::string missing();

  private:
    int pid_ = -1;
    bool ready_ = false;
};

// Runs a python3 snippet against the bus at address (dbus imported, `bus` its connection);
// its exit status, standard output into out when given.
int run_python(const std::string &address, const std::string &code, std::string *out = nullptr);

} // namespace dbustest
