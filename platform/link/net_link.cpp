#include "platform/link/net_link.h"

#include <cerrno>
#include <cstring>
#include <ifaddrs.h>
#include <mutex>
#include <net/if.h>
#include <sys/socket.h>

namespace {

struct Backend {
    mw_link_platform_ops ops{};
    void *ctx = nullptr;
};

std::mutex g_backend_lock;
Backend g_backend;

Backend current_backend() {
    std::lock_guard<std::mutex> hold(g_backend_lock);
    return g_backend;
}

int real_if_list(mw_if_list *out) {
    ifaddrs *head = nullptr;
    if (getifaddrs(&head) != 0) return -1;
    for (ifaddrs *it = head; it && out->count < MW_IF_LIST_MAX; it = it->ifa_next) {
        if (!it->ifa_name || strlen(it->ifa_name) >= MW_IF_NAME_MAX) continue;
        mw_if_addr &e = out->entry[out->count++];
        memset(&e, 0, sizeof e);
        memcpy(e.name, it->ifa_name, strlen(it->ifa_name) + 1);
        e.index = if_nametoindex(it->ifa_name);
        if (it->ifa_flags & IFF_UP) e.flags |= MW_IF_UP;
        if (it->ifa_flags & IFF_LOOPBACK) e.flags |= MW_IF_LOOPBACK;
        e.family = it->ifa_addr ? it->ifa_addr->sa_family : 0;
        if (e.family == AF_INET)
            e.addr4 = reinterpret_cast<const sockaddr_in *>(it->ifa_addr)->sin_addr;
    }
    freeifaddrs(head);
    return 0;
}

int real_set_rcvbuf(int fd, int bytes) {
    return setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes) == 0 ? 0 : -1;
}

int real_get_rcvbuf(int fd) {
    int value = 0;
    socklen_t len = sizeof value;
    if (getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &value, &len) != 0) return -1;
    return value / 2;
}

} // namespace

void mw_link_platform_use(const mw_link_platform_ops *ops, void *ctx) {
    std::lock_guard<std::mutex> hold(g_backend_lock);
    g_backend.ops = ops ? *ops : mw_link_platform_ops{};
    g_backend.ctx = ops ? ctx : nullptr;
}

int mw_if_list_read(mw_if_list *out) {
    if (!out) return -1;
    out->count = 0;
    Backend b = current_backend();
    int rc = b.ops.if_list ? b.ops.if_list(b.ctx, out) : real_if_list(out);
    if (rc != 0) out->count = 0;
    if (out->count < 0 || out->count > MW_IF_LIST_MAX) {
        out->count = 0;
        return -1;
    }
    return rc == 0 ? 0 : -1;
}

int mw_sock_bind_ifindex(int fd, unsigned index) {
    char name[IF_NAMESIZE] = {};
    if (!if_indextoname(index, name)) return -1;
    return setsockopt(fd, SOL_SOCKET, SO_BINDTODEVICE, name,
                      static_cast<socklen_t>(strlen(name))) == 0
               ? 0
               : -1;
}

int mw_sock_bound_ifindex(int fd, unsigned *index) {
    if (!index) {
        errno = EINVAL;
        return -1;
    }
    *index = 0;
    char dev[IF_NAMESIZE + 1] = {};
    socklen_t len = IF_NAMESIZE;
    if (getsockopt(fd, SOL_SOCKET, SO_BINDTODEVICE, dev, &len) != 0) return -1;
    if (!dev[0]) return 0;
    unsigned found = if_nametoindex(dev);
    if (found == 0) return -1; // gone since
    *index = found;
    return 0;
}

int mw_sock_set_rcvbuf(int fd, int bytes) {
    Backend b = current_backend();
    return b.ops.set_rcvbuf ? b.ops.set_rcvbuf(b.ctx, fd, bytes) : real_set_rcvbuf(fd, bytes);
}

int mw_sock_rcvbuf(int fd) {
    Backend b = current_backend();
    return b.ops.get_rcvbuf ? b.ops.get_rcvbuf(b.ctx, fd) : real_get_rcvbuf(fd);
}
