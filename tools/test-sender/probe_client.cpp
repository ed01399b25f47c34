/*
 * Writes and reads the JSON messages of one probe, all tied together by its id. The caller sends
 * begin() and end() around its traffic and hands each reply to on_control(), which turns a
 * "result" into the "complete" message and notes a "stored".
 */
#include "tools/test-sender/probe_client.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <utility>

namespace sender_probe {

namespace {

using nlohmann::json;

json identity() {
    return {{"macModel", "Test Sender"},
            {"imacModel", "Marlowave receiver"},
            {"macVersion", "1"},
            {"imacVersion", "1"}};
}

json control(const char *kind, const std::string &id) {
    return {{"version", 1}, {"kind", kind}, {"id", id}};
}

// The type is tested first because get() throws on anything but a number. A missing field arrives
// as null and fails here as well.
bool positive(const json &v) {
    return v.is_number() && std::isfinite(v.get<double>()) && v.get<double>() > 0;
}

} // namespace

// A cost of zero, below zero or NaN becomes 0.001, so the profile carries a positive figure.
ProbeClient::ProbeClient(std::string id, double mac_encode_ms)
    : id_(std::move(id)), encode_ms_(mac_encode_ms > 0 ? mac_encode_ms : 0.001) {}

std::string ProbeClient::begin() const {
    json m = control("begin", id_);
    m["identity"] = identity();
    m["deepFormat"] = 1; // 8-bit BGRA tiles, what this sender sends
    m["copyMode"] = 0;
    return m.dump();
}

std::string ProbeClient::end() const {
    return control("end", id_).dump();
}

std::string ProbeClient::on_control(const std::string &text, double seconds) {
    // With exceptions off, broken text parses to a discarded value, which is no object, and is
    // ignored like a message with another id.
    const json m = json::parse(text, nullptr, false);
    if (!m.is_object() || m.value("id", std::string()) != id_) return {};
    const std::string kind = m.value("kind", std::string());
    if (kind == "stored") {
        stored_ = true;
        return {};
    }
    if (kind != "result") return {};
    // The receiver compares these with what it said, bit for bit: they go back as parsed.
    const json link = m.value("linkGbps", json()), ready = m.value("imacReadyMs", json()),
               decode = m.value("imacDecodeSubmitMs", json()),
               timing = m.value("imacTiming", json());
    // The ready time need only be a number, so 0 passes, while the link rate and decode time must
    // be above 0.
    if (!positive(link) || !positive(decode) || !ready.is_number() || !timing.is_object()) {
        failure_ = "the receiver's result lacks its figures: " + text;
        return {};
    }
    link_gbps_ = link.get<double>();
    ready_ms_ = ready.get<double>();
    json profile = {{"identity", identity()},       {"linkGbps", link},
                    {"imacFullFrameMs", decode},    {"macEncodeMs", encode_ms_},
                    {"probeSeconds", std::max(seconds, 0.001)},
                    {"imacReadyMs", ready},         {"imacTiming", timing}};
    json complete = control("complete", id_);
    complete["profile"] = std::move(profile);
    return complete.dump();
}

} // namespace sender_probe
