/*
 * Installs or removes the wake helper: its daemon, its systemd unit and a version file. The
 * argument parser fills the options, and the run function checks them and goes to install or
 * uninstall. Install first proves the bundle against its signed manifest, then takes the two
 * files' hashes from that proven text and accepts only copies that match them. The version file is
 * removed before anything is replaced and written last, so an install that breaks off in between
 * leaves none behind. Failures return false up the chain, with the reason stored on the way.
 */
#include "waked/install/helper_installer.h"

#include "platform/bundle/bundle_info.h"
#include "platform/bundle/bundle_manifest.h"
#include "platform/crypto/crypto.h"
#include "platform/crypto/digest.h"
#include "platform/crypto/ed25519.h"
#include "platform/process/process.h"
#include "shared/helper_paths.h"
#include "shared/watch_lease.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// The files are read whole into memory, so these bound what one read may take: 64 MiB for the
// manifest, 256 MiB for a copied file.
constexpr off_t kManifestCap = 64 << 20;
constexpr off_t kCopyCap = 256 << 20;

// Owns one descriptor and closes it on destruction; -1 means none. Copying is barred because two
// owners would close the same number twice.
struct Fd {
    int fd = -1;
    explicit Fd(int f = -1) : fd(f) {}
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    Fd(Fd &&o) noexcept : fd(o.fd) { o.fd = -1; }
    // Swaps instead of closing: the old descriptor passes to the source and is closed when that is
    // destroyed.
    Fd &operator=(Fd &&o) noexcept {
        std::swap(fd, o.fd);
        return *this;
    }
    ~Fd() {
        if (fd >= 0) close(fd);
    }
};

// Carries the options by reference, so they must outlive the run. The reason pointer may be null.
struct Run {
    const mw_helper_installer_opts &o;
    std::string *why;
    uid_t owner = geteuid(); // root through the prompt; the test's user under a test root

    // Returns false in every case, so callers can report and leave in one statement. A later
    // reason replaces an earlier one.
    bool fail(std::string reason) {
        if (why) *why = std::move(reason);
        return false;
    }
};

// Expects a path with a slash: "/a/b" gives "/a", and "/b" gives an empty string, which
// open_folder takes as the root itself.
std::string parent_of(const std::string &path) {
    return path.substr(0, path.rfind('/'));
}

std::string leaf_of(const std::string &path) {
    return path.substr(path.rfind('/') + 1);
}

// The folder of an absolute system path, walked from the root one name at a time without
// following links; each folder must be the owner's and writable by nobody else. Missing ones
// are made (0755) when `make`; -1 with errno ENOENT when one is missing otherwise.
Fd open_folder(Run *r, const std::string &folder, bool make) {
    // A test root may itself be reached through a link; the real root may not, and neither may any
    // name below either of them.
    Fd at(open(r->o.root.empty() ? "/" : r->o.root.c_str(),
               O_RDONLY | O_DIRECTORY | O_CLOEXEC | (r->o.root.empty() ? O_NOFOLLOW : 0)));
    if (at.fd < 0) {
        r->fail("cannot open " + (r->o.root.empty() ? std::string("/") : r->o.root) + ": " +
                strerror(errno));
        return Fd();
    }
    // Starts after the leading slash without looking at it, so the folder must be absolute.
    // Doubled slashes give empty names, which are skipped: "/a//b" opens a, then b.
    size_t pos = 1;
    while (pos < folder.size()) {
        size_t end = folder.find('/', pos);
        if (end == std::string::npos) end = folder.size();
        std::string name = folder.substr(pos, end - pos);
        pos = end + 1;
        if (name.empty()) continue;
        // Opened relative to the folder just checked, not by full path, so renaming a parent
        // meanwhile cannot lead the walk elsewhere.
        int fd = openat(at.fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0 && errno == ENOENT && make) {
            // Another process may have made the folder since the failed open, so EEXIST is no
            // error here and the open below decides.
            if (mkdirat(at.fd, name.c_str(), 0755) != 0 && errno != EEXIST) {
                r->fail("cannot make " + folder + ": " + strerror(errno));
                return Fd();
            }
            fd = openat(at.fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            // Set outright, because the mode given to mkdirat is cut by the umask.
            if (fd >= 0 && (fchown(fd, r->owner, r->owner == 0 ? 0 : getegid()) != 0 ||
                            fchmod(fd, 0755) != 0)) {
                close(fd);
                r->fail("cannot set the owner of " + folder + ": " + strerror(errno));
                return Fd();
            }
        }
        if (fd < 0) {
            int e = errno;
            // A missing folder gets no reason when it was not to be made, since remove_in counts
            // that as nothing left to do.
            if (e != ENOENT || make) r->fail("cannot open " + folder + ": " + strerror(e));
            // Restored because building the message may have changed it, and remove_in tells a
            // missing folder from a real failure by this value.
            errno = e;
            return Fd();
        }
        Fd next(fd);
        struct stat st;
        // 022 is the write bit for group and for others: 0755 passes, 0775 is refused. Root's
        // folders are accepted too when the run belongs to another user, as under a test root.
        if (fstat(next.fd, &st) != 0 || (st.st_uid != 0 && st.st_uid != r->owner) ||
            (st.st_mode & 022)) {
            r->fail(folder + " is not a folder only its owner may change (at " + name + ")");
            errno = EPERM;
            return Fd();
        }
        at = std::move(next);
    }
    return at;
}

// Two lower-case digits per byte, so 0x0f gives "0f". The result is compared as text with the
// manifest's hash, so the case matters.
std::string hex(const uint8_t *p, size_t n) {
    static const char d[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < n; i++) {
        out += d[p[i] >> 4];
        out += d[p[i] & 15];
    }
    return out;
}

// The SHA-256 the signed manifest gives a file of the bundle (a path relative to it); empty
// when it lists none. The lines are made by one writer, so a prefix names the entry exactly.
std::string manifest_hash(const std::string &manifest, const std::string &rel) {
    // The path goes in unescaped, so it must be one that JSON writes as it stands. The text stops
    // at the mode's opening quote, so any mode matches.
    std::string head = "{\"path\":\"" + rel + "\",\"type\":\"file\",\"mode\":\"";
    size_t at = 0;
    while ((at = manifest.find(head, at)) != std::string::npos) {
        // Only a match at the start of a line is an entry of its own; the same text further along
        // a line is passed over.
        if (at == 0 || manifest[at - 1] == '\n') {
            size_t h = manifest.find("\"sha256\":\"", at);
            size_t eol = manifest.find('\n', at);
            // A hash found beyond the line's end belongs to another entry, so this one counts as
            // having none. The 10 is the length of the searched key with its quotes and colon, and
            // 64 the digits of a SHA-256.
            if (h == std::string::npos || (eol != std::string::npos && h > eol) ||
                manifest.size() < h + 10 + 64)
                return {};
            return manifest.substr(h + 10, 64);
        }
        at += head.size();
    }
    return {};
}

// The signed manifest when it proves the bundle under the signer the bundle pins.
bool prove(Run *r, std::string *manifest) {
    const std::string &app = r->o.app;
    uint8_t pub[32];
    if (!mw_bundle_signing_key(app, pub)) return r->fail(app + " pins no signer");
    std::string sig, now, reason;
    if (!mw_bundle_read_file(app + "/" MW_BUNDLE_MANIFEST_PATH, kManifestCap, manifest))
        return r->fail(app + " has no manifest");
    // A raw Ed25519 signature is exactly 64 bytes, so a shorter file is refused before the check.
    if (!mw_bundle_read_file(app + "/" MW_BUNDLE_MANIFEST_SIG_PATH, 64, &sig) || sig.size() != 64)
        return r->fail(app + " has no manifest signature");
    if (!mw_crypto_ed25519_verify(reinterpret_cast<const uint8_t *>(sig.data()), pub,
                                  manifest->data(), manifest->size()))
        return r->fail(app + ": the manifest is not signed by the app's signer");
    // The signature covers only the manifest's text. Making the manifest anew from the files and
    // comparing the whole text ties the files to it: one changed byte in a listed file gives
    // another hash and fails here.
    if (!mw_bundle_manifest_make(app, &now, &reason)) return r->fail(app + ": " + reason);
    if (now != *manifest) return r->fail(app + ": the files are not the ones the manifest lists");
    return true;
}

// A missing folder or file counts as removed, so this can be repeated after a run that stopped
// halfway.
bool remove_in(Run *r, const std::string &path) {
    Fd dir = open_folder(r, parent_of(path), false);
    if (dir.fd < 0) return errno == ENOENT;
    if (unlinkat(dir.fd, leaf_of(path).c_str(), 0) != 0 && errno != ENOENT)
        return r->fail("cannot remove " + path + ": " + strerror(errno));
    fsync(dir.fd);
    return true;
}

// One write may take only part of the data, so the loop goes on from where it stopped. An
// interrupted call is tried again; a write of 0 bytes counts as failure, or the loop might never
// end.
bool write_all(int fd, const char *p, size_t n) {
    while (n) {
        ssize_t w = write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

// Writes `bytes` to the system path through a fresh root-owned temporary beside it, checks
// what the temporary holds against `sha256` (when given) and renames it in.
bool place(Run *r, const std::string &path, const std::string &bytes, mode_t mode,
           const std::string &sha256) {
    Fd dir = open_folder(r, parent_of(path), true);
    if (dir.fd < 0) return false;
    // Eight random bytes become 16 hex digits in the temporary's name. O_EXCL refuses a name that
    // already exists, and mode 0600 keeps the file private until it is complete.
    uint8_t rnd[8];
    mw_crypto_random(rnd, sizeof rnd);
    // Built by appends: GCC 12 at -O3 takes "." + a string for an overlapping copy.
    std::string tmp(1, '.');
    tmp += leaf_of(path);
    tmp += '.';
    tmp += hex(rnd, sizeof rnd);
    Fd fd(openat(dir.fd, tmp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (fd.fd < 0) return r->fail("cannot write beside " + path + ": " + strerror(errno));
    // Removes the temporary on every failure after its creation. The reason is built before this
    // is called, so the unlink cannot change the error it reports.
    auto undo = [&](std::string reason) {
        unlinkat(dir.fd, tmp.c_str(), 0);
        return r->fail(std::move(reason));
    };
    // Synced before the rename, so that after a crash the final name does not stand for data that
    // never reached the disk.
    if (!write_all(fd.fd, bytes.data(), bytes.size()) || fsync(fd.fd) != 0)
        return undo("cannot write " + path + ": " + strerror(errno));
    if ((r->owner == 0 && fchown(fd.fd, 0, 0) != 0) || fchmod(fd.fd, mode) != 0)
        return undo("cannot set the owner of " + path + ": " + strerror(errno));
    // The version file passes no hash, as its bytes are made here and not taken from the bundle.
    if (!sha256.empty()) {
        // Read back from the temporary nobody else can write: the bytes that go in.
        mw_sha256_state s;
        mw_crypto_sha256_init(&s);
        std::vector<char> buf(64 * 1024);
        off_t off = 0;
        for (;;) {
            // Reads at its own offset, because writing left the descriptor's position at the end
            // of the file.
            ssize_t n = pread(fd.fd, buf.data(), buf.size(), off);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return undo("cannot read back " + path);
            if (n == 0) break;
            mw_crypto_sha256_update(&s, buf.data(), static_cast<size_t>(n));
            off += n;
        }
        uint8_t digest[MW_SHA256_DIGEST_BYTES];
        mw_crypto_sha256_final(&s, digest);
        if (hex(digest, sizeof digest) != sha256)
            return undo(path + ": the bundle's copy changed after it was proven");
    }
    // Both names are in one folder, so the rename is a single step: a reader finds the old file or
    // the new one, never half of either.
    if (renameat(dir.fd, tmp.c_str(), dir.fd, leaf_of(path).c_str()) != 0)
        return undo("cannot put " + path + " in place: " + strerror(errno));
    // Syncs the folder, so the new name itself survives a power loss.
    fsync(dir.fd);
    return true;
}

// A file of the bundle as it is now (never through a link, within the cap).
bool take(Run *r, const char *rel, std::string *bytes) {
    // Joined without a separator, so rel must begin with a slash.
    std::string path = r->o.app + rel;
    if (!mw_bundle_read_file(path, kCopyCap, bytes)) return r->fail("cannot read " + path);
    return true;
}

// systemctl with its arguments; its exit status, or -1 when it could not be run.
int systemctl(Run *r, std::vector<std::string> args) {
    if (!r->o.root.empty()) args.insert(args.begin(), "--root=" + r->o.root);
    // These pointers lead into args, which must not change from here until the process has run.
    std::vector<const char *> argv{r->o.systemctl.c_str()};
    for (const auto &a : args)
        argv.push_back(a.c_str());
    argv.push_back(nullptr);
    // A fixed environment, so nothing from the caller's reaches the root process and messages are
    // not translated.
    static const char *const env[] = {"PATH=/usr/sbin:/usr/bin:/sbin:/bin", "LANG=C", nullptr};
    mw_process_options po;
    po.path = r->o.systemctl.c_str();
    po.argv = argv.data();
    po.envp = env;
    po.stderr_mode = MW_PROCESS_STDERR_TO_STDOUT;
    mw_process_result res;
    // A run that passes 120 seconds or is ended by a signal gives no exit code, so it is reported
    // as -1.
    if (mw_process_run(&po, 120 * MW_NS_PER_SEC, &res) != 0 || !res.exited) return -1;
    return res.exit_code;
}

bool must(Run *r, std::vector<std::string> args) {
    // Copied first, because args is moved away before the message needs the verb.
    std::string verb = args.front();
    int rc = systemctl(r, std::move(args));
    if (rc != 0) return r->fail("systemctl " + verb + " failed (" + std::to_string(rc) + ")");
    return true;
}

bool install(Run *r) {
    std::string manifest;
    if (!prove(r, &manifest)) return false;
    // The manifest lists relative paths, so the constant's leading slash is skipped here, while
    // take() uses it whole.
    std::string daemon_hash = manifest_hash(manifest, &MW_HELPER_BUNDLE_DAEMON[1]);
    std::string unit_hash = manifest_hash(manifest, &MW_HELPER_BUNDLE_UNIT[1]);
    if (daemon_hash.empty() || unit_hash.empty())
        return r->fail(r->o.app + " carries no wake helper");
    // Runs when the bundle is proven but not yet copied. If either file changes from here on,
    // place() finds that its hash no longer matches.
    if (r->o.after_proof) r->o.after_proof();
    // Goes first, so that the version file of an older install does not vouch for a half-replaced
    // one.
    if (!remove_in(r, MW_HELPER_VERSION_PATH)) return false;
    // All three folders are checked or made before a file is written, so a bad one stops the
    // install early.
    for (const std::string &folder :
         {parent_of(mw_waked_installed_path()), parent_of(MW_HELPER_UNIT_PATH),
          parent_of(MW_HELPER_VERSION_PATH)})
        if (open_folder(r, folder, true).fd < 0) return false;
    std::string daemon, unit;
    if (!take(r, MW_HELPER_BUNDLE_DAEMON, &daemon) ||
        !place(r, mw_waked_installed_path(), daemon, 0755, daemon_hash) ||
        !take(r, MW_HELPER_BUNDLE_UNIT, &unit) ||
        !place(r, MW_HELPER_UNIT_PATH, unit, 0644, unit_hash))
        return false;
    if (!r->o.root.empty()) {
        // Under a test root only the links are made; no running systemd is asked to load or start
        // the unit.
        if (!must(r, {"enable", MW_HELPER_UNIT_NAME})) return false;
    } else {
        systemctl(r, {"stop", MW_HELPER_UNIT_NAME}); // not running yet: no failure
        // The old daemon was stopped above, so start runs the new binary. The reload comes first
        // because systemd would otherwise go by the unit it read before.
        if (!must(r, {"daemon-reload"}) || !must(r, {"enable", MW_HELPER_UNIT_NAME}) ||
            !must(r, {"start", MW_HELPER_UNIT_NAME}))
            return false;
    }
    char version[16];
    // An int takes at most 11 characters, so with the newline and the NUL it fits in 16.
    snprintf(version, sizeof version, "%d\n", MW_HELPER_INSTALL_VERSION);
    return place(r, MW_HELPER_VERSION_PATH, version, 0644, {});
}

bool uninstall(Run *r) {
    // The status is not looked at, so a unit that was never enabled does not keep the files from
    // being removed. On the real system --now also stops the daemon before its files go.
    if (r->o.root.empty())
        systemctl(r, {"disable", "--now", MW_HELPER_UNIT_NAME});
    else
        systemctl(r, {"disable", MW_HELPER_UNIT_NAME});
    for (const char *path :
         {mw_waked_installed_path(), MW_HELPER_UNIT_PATH, MW_HELPER_VERSION_PATH})
        if (!remove_in(r, path)) return false;
    // Comes after the unit file is gone, so that systemd drops its loaded copy.
    if (r->o.root.empty()) systemctl(r, {"daemon-reload"});
    return true;
}

// Looks at the text only, not the disk. "/a.app/" passes once its trailing slash is dropped;
// "a.app" is relative and "/.app" has no name, so both are refused. The caller's string keeps its
// slashes.
bool app_acceptable(const std::string &app) {
    std::string t = app;
    while (t.size() > 1 && t.back() == '/')
        t.pop_back();
    return !t.empty() && t[0] == '/' && t.size() > 5 && t.compare(t.size() - 4, 4, ".app") == 0;
}

} // namespace

int mw_helper_installer_run(const mw_helper_installer_opts &opts, std::string *reason) {
    Run r{opts, reason};
    // Root is needed only for the real system; under a test root any user may run this.
    if (opts.root.empty() && r.owner != 0) {
        r.fail("must run as root");
        return 1;
    }
    // Checked here as well as in the argument parser, since the options can be filled in without
    // it.
    if (!opts.uninstall && !app_acceptable(opts.app)) {
        r.fail("not an application bundle: " + opts.app);
        return 1;
    }
    // Applies to the whole process and is not put back afterwards.
    umask(022);
    return (opts.uninstall ? uninstall(&r) : install(&r)) ? 0 : 1;
}

// Fills the options as it reads, so after a false return they may be half set and should not be
// used.
bool mw_helper_installer_args(int argc, const char *const *argv, mw_helper_installer_opts *o,
                              std::string *reason) {
    auto fail = [reason](std::string why) {
        if (reason) *reason = std::move(why);
        return false;
    };
    if (argc < 2) return fail("usage: marlowave-helper-install install <app> | uninstall");
    std::string verb = argv[1];
    int i = 2;
    if (verb == "install") {
        if (argc < 3) return fail("install needs the application bundle");
        o->app = argv[2];
        if (!app_acceptable(o->app)) return fail("not an application bundle: " + o->app);
        i = 3;
    } else if (verb == "uninstall") {
        o->uninstall = true;
    } else {
        return fail("unknown verb: " + verb);
    }
    bool systemctl_set = false;
    // Options come in pairs of key and value, from index 3 for install and 2 for uninstall. When a
    // key is repeated, the last value stands.
    for (; i < argc; i += 2) {
        std::string key = argv[i];
        if (i + 1 >= argc) return fail(key + " needs a value");
        if (key == "--root") {
            o->root = argv[i + 1];
            // An empty root means the real system everywhere else, so an empty value is refused
            // instead of turning a test run into a real one.
            if (o->root.empty() || o->root[0] != '/') return fail("--root needs an absolute path");
        } else if (key == "--systemctl") {
            o->systemctl = argv[i + 1];
            systemctl_set = true;
        } else {
            return fail("unknown option: " + key);
        }
    }
    // Checked after the loop, so the two options may come in either order. It keeps a run on the
    // real system from using another program in place of systemctl.
    if (systemctl_set && o->root.empty()) return fail("--systemctl goes only with --root");
    return true;
}
