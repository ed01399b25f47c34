/*
 * Offers plain functions over the standard defaults store, with status codes in place of optional
 * values. A read checks its arguments, fetches the value, checks its type and then copies it out:
 * -EINVAL means bad arguments, -ENOENT no value, and -ENOMSG a value of the wrong type or out of
 * range. Writes and removals check their arguments and pass on the store's own result.
 */
#include "platform/defaults/defaults_api.h"

#include "platform/defaults/defaults_store.h"

#include <cerrno>
#include <cstring>

namespace {

// The null tests come first because the later ones use both pointers. An empty key is refused.
bool usable(const char *domain, const char *key) {
    return domain && key && mw::DefaultsStore::validDomain(domain) && *key;
}

} // namespace

int mw_defaults_read_data(const char *domain, const char *key, std::vector<std::uint8_t> *out) {
    if (!usable(domain, key) || !out) return -EINVAL;
    auto value = mw::DefaultsStore::standard().get(domain, key);
    if (!value) return -ENOENT;
    const auto *data = value->asData();
    if (!data) return -ENOMSG;
    *out = *data;
    return 0;
}

int mw_defaults_read_bool(const char *domain, const char *key, int *out) {
    if (!usable(domain, key) || !out) return -EINVAL;
    auto value = mw::DefaultsStore::standard().get(domain, key);
    if (!value) return -ENOENT;
    auto b = value->asBool();
    if (!b) return -ENOMSG;
    *out = *b ? 1 : 0;
    return 0;
}

int mw_defaults_read_int(const char *domain, const char *key, int *out) {
    if (!usable(domain, key) || !out) return -EINVAL;
    auto value = mw::DefaultsStore::standard().get(domain, key);
    if (!value) return -ENOENT;
    // A stored boolean reads as 0 or 1 here, while mw_defaults_read_real refuses it.
    if (const bool *b = std::get_if<bool>(&value->value)) {
        *out = *b ? 1 : 0;
        return 0;
    }
    auto n = value->asNumber();
    // Only NaN differs from itself. The bounds are those of a 32-bit int and keep the cast below
    // defined; the cast drops the fraction, so 2.9 reads as 2.
    if (!n || *n != *n || *n > 2147483647.0 || *n < -2147483648.0) return -ENOMSG;
    *out = static_cast<int>(*n);
    return 0;
}

int mw_defaults_write_int(const char *domain, const char *key, int value) {
    if (!usable(domain, key)) return -EINVAL;
    return mw::DefaultsStore::standard().set(domain, key, mw::DefaultsValue(value));
}

int mw_defaults_write_data(const char *domain, const char *key, const void *bytes, size_t len) {
    if (!usable(domain, key) || (!bytes && len)) return -EINVAL;
    const auto *p = static_cast<const std::uint8_t *>(bytes);
    // A null pointer passes the check only with len 0, which makes an empty range.
    return mw::DefaultsStore::standard().set(domain, key, mw::DefaultsData(p, p + len));
}

int mw_defaults_write_bool(const char *domain, const char *key, int value) {
    if (!usable(domain, key)) return -EINVAL;
    // The comparison gives a bool, so 2 is passed on as true just as 1 is.
    return mw::DefaultsStore::standard().set(domain, key, mw::DefaultsValue(value != 0));
}

int mw_defaults_read_real(const char *domain, const char *key, double *out) {
    if (!usable(domain, key) || !out) return -EINVAL;
    auto value = mw::DefaultsStore::standard().get(domain, key);
    if (!value) return -ENOENT;
    // Booleans are turned away first, whatever asNumber would make of them.
    if (std::get_if<bool>(&value->value)) return -ENOMSG;
    auto n = value->asNumber();
    if (!n) return -ENOMSG;
    *out = *n;
    return 0;
}

int mw_defaults_write_real(const char *domain, const char *key, double value) {
    if (!usable(domain, key)) return -EINVAL;
    return mw::DefaultsStore::standard().set(domain, key, mw::DefaultsValue(value));
}

int mw_defaults_read_text(const char *domain, const char *key, char *out, size_t cap) {
    if (!usable(domain, key) || !out || cap == 0) return -EINVAL;
    // Emptied early, so a missing value, a wrong type or a text that is too long leaves an empty
    // string instead of old contents.
    out[0] = 0;
    auto value = mw::DefaultsStore::standard().get(domain, key);
    if (!value) return -ENOENT;
    const std::string *s = value->asString();
    if (!s) return -ENOMSG;
    // The NUL needs a byte as well, so a cap of 8 takes at most 7 bytes; a longer text is refused,
    // not cut short.
    if (s->size() >= cap) return -ENOSPC;
    memcpy(out, s->data(), s->size());
    out[s->size()] = 0;
    return 0;
}

int mw_defaults_write_text(const char *domain, const char *key, const char *value) {
    if (!usable(domain, key) || !value) return -EINVAL;
    return mw::DefaultsStore::standard().set(domain, key, mw::DefaultsValue(value));
}

int mw_defaults_remove(const char *domain, const char *key) {
    if (!usable(domain, key)) return -EINVAL;
    return mw::DefaultsStore::standard().remove(domain, key);
}

// A null domain is ignored, and no status is returned.
void mw_defaults_synchronize(const char *domain) {
    if (domain) mw::DefaultsStore::standard().synchronize(domain);
}
