// The daemon's backend: one libavahi-client connection on a threaded poll for the process. The
// poll's thread runs the client's, the entry groups', the browsers' and the resolvers' callbacks
// under the poll's lock; the calls here take the same lock.
#include "platform/dnssd/dnssd.h"

#include <avahi-client/client.h>
#include <avahi-client/lookup.h>
#include <avahi-client/publish.h>
#include <avahi-common/address.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/strlst.h>
#include <avahi-common/thread-watch.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>

namespace {

// What a registration reference stands for here.
struct Reg {
    AvahiEntryGroup *group = nullptr;
    uint32_t ifindex = 0;
    std::string name, type, domain;
    uint16_t port = 0;
    AvahiStringList *txt = nullptr;
    int renames = 0;
    uint64_t client_gen = 0; // the client the group belongs to
};

Reg *reg_of(mw_dnssd_ref *ref) {
    return reinterpret_cast<Reg *>(ref);
}
const Reg *reg_of(const mw_dnssd_ref *ref) {
    return reinterpret_cast<const Reg *>(ref);
}

// A name collision is answered with at most this many alternatives.
constexpr int kMaxRenames = 32;
// Resolvers one browse starts at most: a LAN that announces without end cannot make it start
// thousands within its bound, nor grow what it returns without limit.
constexpr int kMaxResolvers = 64;

struct Avahi {
    std::mutex lock; // guards poll and client (not the poll's own lock)
    AvahiThreadedPoll *poll = nullptr;
    AvahiClient *client = nullptr;
    uint64_t gen = 0; // counts the clients made; a group dies with its client
};

Avahi &avahi() {
    static Avahi a;
    return a;
}

// Adds the service under its name, or under the next alternative while this host holds the
// name already, and commits.
int add_and_commit(Reg *ref) {
    AvahiIfIndex ifindex = ref->ifindex ? static_cast<AvahiIfIndex>(ref->ifindex) : AVAHI_IF_UNSPEC;
    const char *domain = ref->domain.empty() ? nullptr : ref->domain.c_str();
    for (;;) {
        int rc = avahi_entry_group_add_service_strlst(ref->group, ifindex, AVAHI_PROTO_UNSPEC,
                                                      static_cast<AvahiPublishFlags>(0),
                                                      ref->name.c_str(), ref->type.c_str(), domain,
                                                      nullptr, ref->port, ref->txt);
        if (rc == AVAHI_ERR_COLLISION && ref->renames < kMaxRenames) {
            ref->renames++;
            ref->name = mw_dnssd_alternative_name(ref->name);
            continue;
        }
        if (rc < 0) return rc;
        return avahi_entry_group_commit(ref->group);
    }
}

// On the poll's thread, under its lock.
void group_changed(AvahiEntryGroup *g, AvahiEntryGroupState state, void *user) {
    auto *ref = static_cast<Reg *>(user);
    if (state != AVAHI_ENTRY_GROUP_COLLISION || !ref || ref->group != g) return;
    if (ref->renames >= kMaxRenames) return;
    ref->renames++;
    ref->name = mw_dnssd_alternative_name(ref->name); // another host holds the name
    avahi_entry_group_reset(g);
    if (add_and_commit(ref) < 0)
        fprintf(stderr, "[bonjour] could not publish %s again after a name collision\n",
                ref->name.c_str());
}

void client_changed(AvahiClient *, AvahiClientState, void *) {}

void stop_locked(Avahi &a) {
    if (a.poll) avahi_threaded_poll_stop(a.poll);
    if (a.client) avahi_client_free(a.client);
    if (a.poll) avahi_threaded_poll_free(a.poll);
    a.client = nullptr;
    a.poll = nullptr;
}

// A connected client, started when there is none or the daemon went away; null without a
// daemon.
AvahiClient *client_locked(Avahi &a) {
    if (a.client && avahi_client_get_state(a.client) == AVAHI_CLIENT_FAILURE) stop_locked(a);
    if (a.client) return a.client;
    a.poll = avahi_threaded_poll_new();
    if (!a.poll) return nullptr;
    a.gen++;
    int err = 0;
    a.client = avahi_client_new(avahi_threaded_poll_get(a.poll), static_cast<AvahiClientFlags>(0),
                                client_changed, nullptr, &err);
    if (!a.client || avahi_threaded_poll_start(a.poll) < 0) {
        stop_locked(a);
        return nullptr;
    }
    return a.client;
}

int avahi_register(void *, const mw_dnssd_service *svc, mw_dnssd_ref **out) {
    Avahi &a = avahi();
    std::lock_guard<std::mutex> g(a.lock);
    AvahiClient *client = client_locked(a);
    if (!client) return MW_DNSSD_NO_DAEMON;
    auto ref = std::make_unique<Reg>();
    ref->ifindex = svc->ifindex;
    ref->name = svc->name;
    ref->type = svc->type;
    ref->domain = svc->domain && std::string(svc->domain) != "local." ? svc->domain : "";
    ref->port = svc->port;
    ref->client_gen = a.gen;
    if (svc->txt_len && avahi_string_list_parse(svc->txt, svc->txt_len, &ref->txt) < 0)
        return MW_DNSSD_BAD_PARAM;
    avahi_threaded_poll_lock(a.poll);
    ref->group = avahi_entry_group_new(client, group_changed, ref.get());
    int rc = ref->group ? add_and_commit(ref.get()) : avahi_client_errno(client);
    if (rc < 0 && ref->group) avahi_entry_group_free(ref->group);
    avahi_threaded_poll_unlock(a.poll);
    if (rc < 0) {
        avahi_string_list_free(ref->txt);
        return rc;
    }
    *out = reinterpret_cast<mw_dnssd_ref *>(ref.release()); // the caller's until released
    return MW_DNSSD_OK;
}

void avahi_release(void *, mw_dnssd_ref *handle) {
    std::unique_ptr<Reg> own(reg_of(handle));
    Reg *ref = own.get();
    Avahi &a = avahi();
    std::lock_guard<std::mutex> g(a.lock);
    // The group went with its client when the daemon or the backend stopped meanwhile.
    if (a.poll && a.client && ref->group && ref->client_gen == a.gen) {
        avahi_threaded_poll_lock(a.poll);
        avahi_entry_group_free(ref->group);
        avahi_threaded_poll_unlock(a.poll);
    }
    avahi_string_list_free(ref->txt);
}

std::string avahi_name(void *, const mw_dnssd_ref *handle) {
    const Reg *ref = reg_of(handle);
    Avahi &a = avahi();
    std::lock_guard<std::mutex> g(a.lock);
    if (!a.poll) return ref->name;
    avahi_threaded_poll_lock(a.poll);
    std::string name = ref->name;
    avahi_threaded_poll_unlock(a.poll);
    return name;
}

void avahi_shutdown(void *) {
    Avahi &a = avahi();
    std::lock_guard<std::mutex> g(a.lock);
    stop_locked(a);
}

// One browse: what its browser and resolvers have told so far. The callbacks fill it on the
// poll's thread; the browsing thread waits on it.
struct Browse {
    std::mutex m;
    std::condition_variable changed;
    std::string want;
    AvahiClient *client = nullptr;
    std::vector<AvahiServiceResolver *> resolving;
    std::vector<mw_dnssd_found> found;
    bool all_for_now = false, failed = false;
    int started = 0; // resolvers started; only the poll's thread counts them

    bool enough() const {
        if (failed) return true;
        if (!want.empty())
            return std::any_of(found.begin(), found.end(),
                               [&](const mw_dnssd_found &f) { return f.name == want; });
        return all_for_now && resolving.empty() && !found.empty();
    }
};

// A resolver answers once here: it is freed with its answer, whatever the answer was.
void resolved(AvahiServiceResolver *r, AvahiIfIndex ifindex, AvahiProtocol, AvahiResolverEvent event,
              const char *name, const char *type, const char *domain, const char *host,
              const AvahiAddress *address, uint16_t port, AvahiStringList *txt,
              AvahiLookupResultFlags, void *user) {
    auto *b = static_cast<Browse *>(user);
    mw_dnssd_found f;
    const bool ok = event == AVAHI_RESOLVER_FOUND && address && name && type;
    if (ok) {
        char text[AVAHI_ADDRESS_STR_MAX] = {0};
        avahi_address_snprint(text, sizeof text, address);
        f.ifindex = ifindex > 0 ? uint32_t(ifindex) : 0;
        f.name = name;
        f.type = type;
        f.domain = domain ? domain : "";
        f.host = host ? host : "";
        f.address = text;
        f.port = port;
        // The client hands the entries over last first; the record holds them the other way.
        AvahiStringList *in_order = avahi_string_list_reverse(avahi_string_list_copy(txt));
        f.txt.resize(avahi_string_list_serialize(in_order, nullptr, 0));
        f.txt.resize(avahi_string_list_serialize(in_order, f.txt.data(), f.txt.size()));
        avahi_string_list_free(in_order);
    }
    avahi_service_resolver_free(r);
    std::lock_guard<std::mutex> g(b->m);
    b->resolving.erase(std::remove(b->resolving.begin(), b->resolving.end(), r),
                       b->resolving.end());
    const bool seen = std::any_of(b->found.begin(), b->found.end(), [&](const mw_dnssd_found &o) {
        return o.name == f.name && o.address == f.address && o.port == f.port;
    });
    if (ok && !seen) b->found.push_back(std::move(f));
    b->changed.notify_all();
}

void browsed(AvahiServiceBrowser *, AvahiIfIndex ifindex, AvahiProtocol protocol,
             AvahiBrowserEvent event, const char *name, const char *type, const char *domain,
             AvahiLookupResultFlags, void *user) {
    auto *b = static_cast<Browse *>(user);
    // Its answer comes later on this same thread, so the resolver is listed before it can.
    // Finds past the cap are not resolved.
    AvahiServiceResolver *r =
        event == AVAHI_BROWSER_NEW && b->started++ < kMaxResolvers
            ? avahi_service_resolver_new(b->client, ifindex, protocol, name, type, domain,
                                         AVAHI_PROTO_UNSPEC, static_cast<AvahiLookupFlags>(0),
                                         resolved, b)
            : nullptr;
    std::lock_guard<std::mutex> g(b->m);
    if (r) {
        b->resolving.push_back(r);
    } else if (event == AVAHI_BROWSER_ALL_FOR_NOW) {
        b->all_for_now = true;
    } else if (event == AVAHI_BROWSER_FAILURE) {
        b->failed = true;
    }
    b->changed.notify_all();
}

int avahi_browse(void *, const char *type, const char *name, int bound_ms,
                 std::vector<mw_dnssd_found> *out) {
    Avahi &a = avahi();
    Browse b;
    b.want = name;
    AvahiServiceBrowser *browser = nullptr;
    uint64_t gen = 0;
    {
        std::lock_guard<std::mutex> g(a.lock);
        b.client = client_locked(a);
        if (!b.client) return MW_DNSSD_NO_DAEMON;
        gen = a.gen;
        avahi_threaded_poll_lock(a.poll);
        browser = avahi_service_browser_new(b.client, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, type,
                                            nullptr, static_cast<AvahiLookupFlags>(0), browsed,
                                            &b);
        avahi_threaded_poll_unlock(a.poll);
        // The daemon's own codes mean nothing to a caller of this layer.
        if (!browser) return MW_DNSSD_FAILED;
    }
    {
        std::unique_lock<std::mutex> g(b.m);
        b.changed.wait_for(g, std::chrono::milliseconds(bound_ms), [&] { return b.enough(); });
    }
    // The browser and what it still resolves go; once they are freed under the poll's lock no
    // callback can reach this browse. When the client went meanwhile, they went with it.
    {
        std::lock_guard<std::mutex> g(a.lock);
        if (a.poll && a.client && a.gen == gen) {
            avahi_threaded_poll_lock(a.poll);
            for (AvahiServiceResolver *r : b.resolving) avahi_service_resolver_free(r);
            avahi_service_browser_free(browser);
            avahi_threaded_poll_unlock(a.poll);
        }
    }
    std::lock_guard<std::mutex> g(b.m);
    if (b.failed && b.found.empty()) return MW_DNSSD_FAILED;
    *out = std::move(b.found);
    return MW_DNSSD_OK;
}

const mw_dnssd_backend kAvahi = {avahi_register, avahi_release, avahi_name, avahi_shutdown,
                                 avahi_browse,   nullptr};

} // namespace

const mw_dnssd_backend *mw_dnssd_avahi(void) {
    return &kAvahi;
}
