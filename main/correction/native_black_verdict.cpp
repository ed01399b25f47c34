/*
 * Keeps the outcome of a probe and answers what to draw with. A key describing the machine is
 * compared whole with the key inside a verdict, so a new system build or graphics device makes an
 * old verdict stop counting. Verdicts travel as JSON through the defaults domain, and decoding
 * refuses the whole text when a required member is missing or mistyped. The decisions share one
 * lookup, which tries the stored verdict before the built-in ones.
 */
#include "main/correction/native_black_verdict.h"

#include "main/correction/settings.h"
#include "platform/gpu/gpu.h"
#include "platform/sysinfo/sysinfo.h"
#include "platform/ui/utf16.h"

#include <cmath>
#include <nlohmann/json.hpp>

namespace corvex::NativeBlack {

namespace {

// A verdict is a few hundred bytes; anything much larger is not one.
constexpr std::size_t kVerdictJsonMax = 1u << 20;

using Json = nlohmann::json;

// The pointer leads into the arguments, so it is valid only while they live. A stored verdict that
// matches wins even when it names no route; the built-in ones are then not consulted.
const Verdict *verdictFor(const MacKey &key, const std::optional<Verdict> &stored,
                          std::span<const Verdict> builtIn) {
    if (stored && stored->key == key) return &*stored;
    for (const Verdict &v : builtIn)
        if (v.key == key) return &v;
    return nullptr;
}

std::optional<std::string> stringMember(const Json &object, const char *name) {
    auto it = object.find(name);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

} // namespace

MacKey MacKey::current() {
    MacKey key;
    key.model = sysctlString("hw.model");
    // Keeps only the numbers of the release; an unreadable one becomes "0.0.0", while the model
    // and build would be left empty.
    key.osVersion = releaseNumbers(sysctlString("kern.osrelease"));
    key.osBuild = sysctlString("kern.osversion");
    key.gpu = mw_gpu_default_device_name();
    if (key.gpu.empty()) key.gpu = "none";
    return key;
}

std::string MacKey::description() const {
    return "model=" + model + " os=" + osVersion + " build=" + osBuild + " gpu=" + gpu;
}

std::optional<std::string> Verdict::json() const {
    if (!std::isfinite(probedAt.sinceReference)) return std::nullopt;
    Json j = Json::object();
    j["key"] = {{"model", key.model},
                {"osVersion", key.osVersion},
                {"osBuild", key.osBuild},
                {"gpu", key.gpu}};
    if (route) j["route"] = *route;
    j["verified"] = verified;
    j["probedAt"] = probedAt.sinceReference;
    try {
        // The library checks the text only while writing it out and throws on bytes that are not
        // UTF-8, so the try has to surround this call.
        return j.dump();
    } catch (const Json::exception &) {
        return std::nullopt; // text that is not UTF-8
    }
}

std::optional<Verdict> Verdict::fromJson(std::string_view text) {
    if (text.size() > kVerdictJsonMax) return std::nullopt;
    // With exceptions switched off, malformed text yields a discarded value, which is not an
    // object and so fails the next check.
    const Json j = Json::parse(text, nullptr, false);
    if (!j.is_object()) return std::nullopt;
    Verdict v;
    auto keyIt = j.find("key");
    if (keyIt == j.end() || !keyIt->is_object()) return std::nullopt;
    auto model = stringMember(*keyIt, "model");
    auto osVersion = stringMember(*keyIt, "osVersion");
    auto osBuild = stringMember(*keyIt, "osBuild");
    auto gpu = stringMember(*keyIt, "gpu");
    if (!model || !osVersion || !osBuild || !gpu) return std::nullopt;
    v.key = {*model, *osVersion, *osBuild, *gpu};
    // An absent or null route means that none was chosen, which is a valid verdict. A route of
    // another type refuses the whole text.
    if (auto it = j.find("route"); it != j.end() && !it->is_null()) {
        if (!it->is_string()) return std::nullopt;
        v.route = it->get<std::string>();
    }
    auto verifiedIt = j.find("verified");
    if (verifiedIt == j.end() || !verifiedIt->is_array()) return std::nullopt;
    for (const Json &item : *verifiedIt) {
        if (!item.is_string()) return std::nullopt;
        v.verified.push_back(item.get<std::string>());
    }
    auto atIt = j.find("probedAt");
    // Whole numbers are accepted too, since a time need not carry a fraction.
    if (atIt == j.end() || !atIt->is_number()) return std::nullopt;
    v.probedAt = Date{atIt->get<double>()};
    return v;
}

std::optional<Verdict> Verdict::load(const mw::DefaultsDomain &domain) {
    auto value = domain.get(defaultsKey);
    if (!value) return std::nullopt;
    const auto *data = value->asData();
    if (!data) return std::nullopt;
    // The view borrows the bytes held by the value above, which outlives the call.
    return fromJson(std::string_view(reinterpret_cast<const char *>(data->data()), data->size()));
}

bool Verdict::save(const mw::DefaultsDomain &domain) const {
    auto text = json();
    // Encoding comes first, so a failure returns before the domain is touched and the earlier
    // verdict stays stored.
    if (!text) return false;
    return domain.set(defaultsKey, mw::DefaultsValue::data(*text)) == 0;
}

std::optional<Verdict> Verdict::load() {
    return load(Settings::standardDomain());
}

bool Verdict::save() const {
    return save(Settings::standardDomain());
}

const std::vector<Verdict> &builtInVerdicts() {
    static const std::vector<Verdict> none;
    return none;
}

Choice route(bool skip, const MacKey &key, const std::optional<Verdict> &stored,
             std::span<const Verdict> builtIn) {
    if (skip) return {Choice::Kind::stepAside, std::nullopt};
    const Verdict *v = verdictFor(key, stored, builtIn);
    // A verdict without a route and one whose text does not parse both end as unverified, the
    // default choice. Such a verdict still counts as present, so it does not bring on another
    // probe.
    if (!v || !v->route) return {};
    auto parsed = Route::parse(*v->route);
    if (!parsed) return {};
    return {Choice::Kind::route, parsed};
}

bool hasNoVerdict(const MacKey &key, const std::optional<Verdict> &stored,
                  std::span<const Verdict> builtIn) {
    return verdictFor(key, stored, builtIn) == nullptr;
}

bool shouldProbe(const MacKey &key, const std::optional<Verdict> &stored,
                 std::span<const Verdict> builtIn, bool captureAllowed, bool alreadyTried) {
    // A verdict that found nothing also stops probing; otherwise a machine with no working route
    // would be probed again each time this is asked with no try yet made.
    return captureAllowed && !alreadyTried && hasNoVerdict(key, stored, builtIn);
}

std::string logLine(const std::optional<Route> &route, const MacKey &key) {
    return "[corvex] native black: " +
           (route ? route->description() : std::string("none verified, black untouched")) + " (" +
           key.description() + ")";
}

std::string sysctlString(const char *name) {
    char buf[1024] = "";
    if (mw_sysctl_text(name, buf, sizeof buf) != 0) return {};
    return stringFromCBuffer(std::span(reinterpret_cast<const std::uint8_t *>(buf), sizeof buf));
}

std::string stringFromCBuffer(std::span<const std::uint8_t> bytes) {
    std::size_t n = 0;
    // The length is tested before the byte, so a buffer without a terminator is not read past its
    // end.
    while (n < bytes.size() && bytes[n] != 0)
        ++n;
    return mw::ui::validUtf8(std::string_view(reinterpret_cast<const char *>(bytes.data()), n));
}

// Reads up to three runs of digits joined by dots. "6.1.0-18-amd64" gives "6.1.0", "6.1" also
// gives "6.1.0", and "6.x.3" gives "6.0.0" because reading stops at the first part without digits.
std::string releaseNumbers(std::string_view release) {
    std::uint64_t numbers[3] = {0, 0, 0};
    std::size_t i = 0;
    for (int k = 0; k < 3; ++k) {
        if (k > 0) {
            if (i >= release.size() || release[i] != '.') break;
            ++i;
        }
        const std::size_t start = i;
        // Digits past the limit are still consumed, so the next dot is found. The held value stays
        // below ten thousand million, far inside 64 bits.
        while (i < release.size() && release[i] >= '0' && release[i] <= '9') {
            // A kernel's numbers are small; a runaway one is held rather than wrapped.
            if (numbers[k] < 1'000'000'000) numbers[k] = numbers[k] * 10 + (release[i] - '0');
            ++i;
        }
        if (i == start) break;
    }
    return std::to_string(numbers[0]) + "." + std::to_string(numbers[1]) + "." +
           std::to_string(numbers[2]);
}

} // namespace corvex::NativeBlack
