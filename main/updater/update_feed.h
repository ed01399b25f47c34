// The update feed: a signed RSS document (one item a release, "sparkle:" names) with its
// Ed25519 signature and byte count in a comment after it. Reading turns its bytes into an
// outcome, proving the signature before a single element is parsed; the rest compares dotted
// versions, checks an archive's signature and picks the release to offer. Stateless, no side
// effects, any thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvex::UpdateFeed {

inline constexpr std::size_t maxFeedBytes = 1048576;
inline constexpr std::uint64_t maxArchiveBytes = 536870912;
inline constexpr std::string_view trailerMarker = "<!-- sparkle-signatures:\n";

using PublicKey = std::array<std::uint8_t, 32>;
using Bytes = std::vector<std::uint8_t>;

struct Release {
    std::string build;
    std::string version;
    std::string minimumSystem;
    std::string maximumSystem;
    std::string minimumUpdate; // lowest build that may update to this release
    std::optional<std::string> archive;
    std::optional<std::string> page;
    std::uint64_t length = 0;
    Bytes signature;
    bool informational = false;
    bool channel = false;
    bool arm64Only = false;
    std::string notes;

    bool installable() const;
    bool selfInstalls() const { return installable() && !informational; }
    bool operator==(const Release &) const = default;
};

struct State {
    enum class Kind { releases, nothing, refusedUnsigned, refusedSignature, refusedShape };
    Kind kind = Kind::refusedShape;
    std::vector<Release> releases; // only for `releases`, never empty then

    bool operator==(const State &) const = default;
};

State read(std::string_view feed, const PublicKey &key);
bool verify(std::string_view data, const Bytes &signature, const PublicKey &key);
bool verifyArchive(const std::string &file, std::uint64_t length, const Bytes &signature,
                   const PublicKey &key);
std::optional<PublicKey> publicKey(std::string_view base64);
std::optional<std::string> webURL(std::string_view text);
std::optional<std::vector<std::uint64_t>> dottedVersion(std::string_view text);
std::optional<int> compareVersions(std::string_view a, std::string_view b);
std::optional<Release> choose(const std::vector<Release> &releases, std::string_view build,
                              std::string_view systemVersion, bool arm64);

// Text trimmed of Unicode white space, line ends included when asked.
std::string trimmed(std::string_view text, bool lineEnds = true);

} // namespace corvex::UpdateFeed
