// Shared by the configuration tests: the rules text they build on and where the shipped
// resources are.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

namespace mwtest {

// The source tree's resources folder, as the bundle's "Resources" holds it.
inline std::string source_resources() {
    return std::string(MW_SOURCE_DIR) + "/resources/receiver/Resources";
}

// One knob object.
inline std::string knob(const std::string &id, const std::string &def,
                        const std::string &owner = "sender", const std::string &extra = "") {
    return "{\"id\":\"" + id + "\",\"owner\":\"" + owner +
           "\",\"class\":\"universal\",\"default\":" + def +
           ",\"facts\":[],\"environment\":[],\"evidence\":\"E1\"" + extra + "}";
}

// The fourteen knobs every rules file must hold, with their defaults.
inline std::string known_knobs() {
    return knob("transport", "\"tiles\"") + "," + knob("deepColour", "\"sdr\"") + "," +
           knob("tileBands", "4") + "," + knob("captureQueueDepth", "4") + "," +
           knob("captureMaxFPS", "120") + "," + knob("vdRefresh", "60") + "," +
           knob("presentMode", "\"fast:1+lock pfull\"", "receiver") + "," +
           knob("keepWarm", "true", "receiver") + "," +
           knob("partialPresents", "\"pfull\"", "receiver") + "," + knob("scrollCopy", "true") +
           "," + knob("sidewaysCopies", "false") + "," + knob("copyAhead", "false", "receiver") +
           "," + knob("encryption", "true") + "," + knob("cursorLane", "\"UDP\"");
}

// Rules without conditions that cover the fourteen knobs with their defaults.
inline std::string default_rules() {
    return "{\"id\":\"default.picture\",\"when\":{},\"set\":{\"transport\":\"tiles\","
           "\"deepColour\":{\"field\":\"settings.deepColour\"},\"tileBands\":4,"
           "\"captureQueueDepth\":4,\"captureMaxFPS\":{\"field\":\"derived.captureFPS\"},"
           "\"vdRefresh\":{\"field\":\"derived.nominalRefresh\"},\"presentMode\":\"fast:1+lock "
           "pfull\",\"keepWarm\":true},\"reason\":\"Baseline.\",\"evidence\":\"E1\"},"
           "{\"id\":\"default.rest\",\"when\":{},\"set\":{\"partialPresents\":\"pfull\","
           "\"scrollCopy\":true,\"sidewaysCopies\":false,\"copyAhead\":false,"
           "\"encryption\":true,\"cursorLane\":\"UDP\"},\"reason\":\"Baseline.\","
           "\"evidence\":\"E2\"}";
}

inline std::string rules_file(const std::string &extra_knobs = "",
                              const std::string &extra_rules = "",
                              const std::string &extra_top = "") {
    return "{\"version\":1,\"knobs\":[" + known_knobs() + extra_knobs + "],\"rules\":[" +
           default_rules() + extra_rules + "]" + extra_top + "}";
}

// A stream whose writes are kept in memory, for functions that log to a FILE *.
class MemStream {
  public:
    MemStream() : stream_(open_memstream(&buf_, &len_)) {}
    ~MemStream() {
        if (stream_) fclose(stream_);
        free(buf_);
    }
    MemStream(const MemStream &) = delete;
    MemStream &operator=(const MemStream &) = delete;
    FILE *stream() { return stream_; }
    std::string text() {
        fflush(stream_);
        return std::string(buf_, len_);
    }

  private:
    char *buf_ = nullptr;
    size_t len_ = 0;
    FILE *stream_;
};

} // namespace mwtest
