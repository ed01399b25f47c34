// DNS Service Discovery: registering a service with its TXT record and releasing it again
// (DNSServiceRegister, DNSServiceRefDeallocate), and finding services of a type with where they
// are (DNSServiceBrowse, DNSServiceResolve). The calls go to the backend in use: the mDNS daemon
// through libavahi-client (the default), or the modelled registry that tests install.
//
// A registration keeps its record published until it is released; a name taken by another
// host is replaced by the next alternative name and registered again, as DNS-SD does by default.
// Any thread; each call is short (the daemon's answers come on the backend's own thread).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct mw_dnssd_ref;

// One service. The TXT record is in its wire form: entries of one length byte and the text.
struct mw_dnssd_service {
    uint32_t ifindex; // 0: every interface
    const char *name;
    const char *type;   // "_marlowave._tcp"
    const char *domain; // null or "local.": the local domain
    uint16_t port;      // host byte order
    const uint8_t *txt;
    size_t txt_len;
};

// One service found by a browse, resolved: where it is and its TXT record (wire form).
struct mw_dnssd_found {
    uint32_t ifindex;
    std::string name, type, domain;
    std::string host;    // the host name the service points at
    std::string address; // that host's address as text (IPv4 or IPv6)
    uint16_t port;       // host byte order
    std::vector<uint8_t> txt;
};

// Error codes (negative, as DNS-SD's are).
#define MW_DNSSD_OK 0
#define MW_DNSSD_NO_DAEMON (-65563) // the daemon does not answer (kDNSServiceErr_ServiceNotRunning)
#define MW_DNSSD_BAD_PARAM (-65540)
#define MW_DNSSD_FAILED (-65537) // kDNSServiceErr_Unknown

struct mw_dnssd_backend {
    int (*register_service)(void *ctx, const mw_dnssd_service *svc, mw_dnssd_ref **out);
    void (*release)(void *ctx, mw_dnssd_ref *ref);
    // The name the record carries now (after a collision it is the alternative one).
    std::string (*current_name)(void *ctx, const mw_dnssd_ref *ref);
    // Stops the backend's thread and connection (process end); later calls start them again.
    void (*shutdown)(void *ctx);
    // Browses and resolves as mw_dnssd_browse says; null: the backend cannot browse.
    int (*browse)(void *ctx, const char *type, const char *name, int bound_ms,
                  std::vector<mw_dnssd_found> *out);
    void *ctx;
};

// Installs a backend (null: the daemon's).
void mw_dnssd_use(const mw_dnssd_backend *backend);
// Registers; MW_DNSSD_OK with *out set, else a negative code and *out null.
int mw_dnssd_register(const mw_dnssd_service *svc, mw_dnssd_ref **out);
// Releases a registration; null is ignored.
void mw_dnssd_release(mw_dnssd_ref *ref);
std::string mw_dnssd_current_name(const mw_dnssd_ref *ref);
void mw_dnssd_shutdown(void);
// Browses the local domain for services of `type` and resolves each one, for at most bound_ms.
// It ends sooner once a service called `name` is resolved, or, without a name (null or empty),
// once the daemon has told all it knows, every service seen is resolved and there is at least
// one. MW_DNSSD_OK with the services resolved so far, each address once, in the order they came
// (none when nothing answered in time); else a negative code and nothing.
int mw_dnssd_browse(const char *type, const char *name, int bound_ms,
                    std::vector<mw_dnssd_found> *out);

// The daemon's backend (libavahi-client on a threaded poll). The daemon is looked for at the
// first registration and again after it went away; while it does not answer every registration
// gives MW_DNSSD_NO_DAEMON.
const mw_dnssd_backend *mw_dnssd_avahi(void);

// The modelled registry: what is registered, as the daemon would hold it.
struct mw_dnssd_model_record {
    uint32_t ifindex;
    std::string name, type, domain;
    uint16_t port;
    std::vector<uint8_t> txt;
};
const mw_dnssd_backend *mw_dnssd_model(void);
// The records registered and not released, oldest first.
std::vector<mw_dnssd_model_record> mw_dnssd_model_records(void);
// Registrations and releases so far.
int mw_dnssd_model_registrations(void);
int mw_dnssd_model_releases(void);
// The next n registrations fail with code (0: none fail).
void mw_dnssd_model_fail_next(int n, int code);
// Names another host holds: a registration with one of them takes the alternative name.
void mw_dnssd_model_take_name(const std::string &name);
// What a browse resolves every modelled record to (at first "modelled.local." at 127.0.0.1).
void mw_dnssd_model_set_host(const std::string &host, const std::string &address);
void mw_dnssd_model_reset(void);

// The TXT record's entries as texts ("key=value"); empty when the record is malformed.
std::vector<std::string> mw_dnssd_txt_entries(const uint8_t *txt, size_t len);
// "Name" -> "Name #2" -> "Name #3": the alternative after a collision.
std::string mw_dnssd_alternative_name(const std::string &name);
