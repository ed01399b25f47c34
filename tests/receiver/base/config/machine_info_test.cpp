/*
 * Checks how the machine description is gathered and written out, whatever machine the tests run
 * on. A test fills in a Machine record, install() turns it into system-fact overrides and probe
 * callbacks, and collect() then reads an mw_sysinfo through them for the summary and JSON writers.
 * Overrides and probes outlive the test body that set them, so the fixture clears both afterwards.
 * The panel members and the P3 answer are checked on their own, without an mw_sysinfo.
 */
#include "platform/sysinfo/sysinfo.h"
#include "receiver/base/machine_info.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace {

using std::string;

// install() walks exactly this list, so a fact put into Machine::facts under a name that is absent
// here never reaches the overrides.
const char *const kFacts[] = {"hw.model",
                              "kern.osproductversion",
                              "machdep.cpu.brand_string",
                              "hw.physicalcpu",
                              "hw.logicalcpu",
                              "hw.memsize",
                              "machdep.cpu.features",
                              "machdep.cpu.leaf7_features",
                              "hw.optional.arm.FEAT_AES"};

// A machine of the test's making: every fact overridden (unreadable unless given) and the
// GPU, decoder and display probes answering from the record.
struct Machine {
    std::map<string, string> facts;
    std::optional<string> gpu; // none: no GPU
    uint64_t gpu_mem = 0;
    int unified = -1;
    int hevc = 0, h264 = 0;
    int colour = -1; // -1 no colour space, 0 without a name, 1 named
    string colour_name;

    void install() {
        for (const char *f : kFacts) {
            auto it = facts.find(f);
            // A missing fact is made unreadable instead of being skipped, since a skipped one
            // would keep whatever an earlier install() had set.
            if (it == facts.end())
                mw_sysinfo_override_unreadable(f);
            else
                mw_sysinfo_override_text(f, it->second.c_str());
        }
        // The callbacks capture nothing, so they convert to plain function pointers and one static
        // table serves every Machine; the record arrives through ctx.
        static const mw_machine_probes probes = {
            [](void *ctx, char *name, size_t size, uint64_t *mem, int *uni) {
                auto *m = static_cast<Machine *>(ctx);
                if (!m->gpu) return -1;
                snprintf(name, size, "%s", m->gpu->c_str());
                *mem = m->gpu_mem;
                *uni = m->unified;
                return 0;
            },
            [](void *ctx, const char *codec) {
                auto *m = static_cast<Machine *>(ctx);
                return strcmp(codec, "hvc1") == 0   ? m->hevc
                       : strcmp(codec, "avc1") == 0 ? m->h264
                                                    : 0;
            },
            [](void *ctx, char *buf, size_t size) {
                auto *m = static_cast<Machine *>(ctx);
                if (m->colour == 1) snprintf(buf, size, "%s", m->colour_name.c_str());
                return m->colour;
            },
        };
        // Registers the address of this record, so the record must stay alive and in place for as
        // long as anything may call the probes.
        mw_machine_probes_use(&probes, this);
    }
};

class MachineInfo : public ::testing::Test {
  protected:
    // Runs after the test's local Machine has been destroyed, so clearing the probes also drops a
    // ctx pointer that no longer leads to a record.
    void TearDown() override {
        mw_sysinfo_override_reset();
        mw_machine_probes_use(nullptr, nullptr);
    }
    static string summary(const mw_sysinfo &info) {
        char buf[512];
        return mw_sysinfo_summary(&info, buf, sizeof buf) < 0 ? "<too long>" : buf;
    }
    static string json(const mw_sysinfo &info) {
        char buf[768];
        return mw_sysinfo_json(&info, buf, sizeof buf) < 0 ? "<too long>" : buf;
    }
    static mw_sysinfo collect() {
        mw_sysinfo info;
        mw_sysinfo_collect(&info);
        return info;
    }
};

Machine intel_imac(const char *model) {
    Machine m;
    // The memory size is passed as decimal text in bytes: 32ULL << 30 gives 34359738368, which the
    // summary shows as 32 GB. The ULL keeps the shift from overflowing int.
    m.facts = {{"hw.model", model},
               {"kern.osproductversion", "10.15.7"},
               {"machdep.cpu.brand_string", "Intel(R) Core(TM) i7-4790K CPU @ 4.00GHz"},
               {"hw.physicalcpu", "4"},
               {"hw.logicalcpu", "8"},
               {"hw.memsize", std::to_string(32ULL << 30)},
               {"machdep.cpu.features", "FPU VME SSE2 AES PCLMULQDQ AVX1.0"},
               {"machdep.cpu.leaf7_features", "SMEP BMI1 AVX2 BMI2"}};
    m.gpu = "AMD Radeon R9 M295X";
    m.gpu_mem = 4ULL << 30;
    m.unified = 0;
    m.h264 = 1;
    return m;
}

TEST_F(MachineInfo, AnIntelIMacInTheSummaryAndTheCapabilityObject) {
    Machine m = intel_imac("iMac15,1");
    m.install();
    mw_sysinfo info = collect();
    EXPECT_EQ(summary(info), "iMac15,1, macOS 10.15.7, Intel(R) Core(TM) i7-4790K CPU @ 4.00GHz, 4 "
                             "cores (8 threads), AES yes, AVX2 yes, 32 GB, GPU AMD Radeon R9 M295X "
                             "(4.0 GB, discrete), hardware decode HEVC no / H.264 yes");
    EXPECT_EQ(json(info), "{\"model\":\"iMac15,1\",\"os\":\"10.15.7\",\"cpu\":\"Intel(R) Core(TM) "
                          "i7-4790K CPU @ 4.00GHz\",\"coresPhysical\":4,\"coresLogical\":8,"
                          "\"aes\":1,\"avx2\":1,\"memBytes\":34359738368,\"gpu\":\"AMD Radeon R9 "
                          "M295X\",\"gpuMemBytes\":4294967296,\"gpuUnified\":0,\"hevcHW\":0,"
                          "\"h264HW\":1}");
}

// AES comes from the Intel feature text when that is not empty and otherwise from the Arm fact,
// where 2 counts as yes just like 1. AVX2 comes from the leaf-7 text, and a missing or empty one
// gives -1, printed as n/a, while an unknown AES prints as a question mark.
TEST_F(MachineInfo, ProcessorFeatureVariants) {
    struct Case {
        const char *what;
        std::map<string, string> facts;
        const char *aes_avx2; // as the summary says them
        int aes, avx2;
    } cases[] = {
        {"Intel without AVX2 in leaf 7",
         {{"machdep.cpu.features", "FPU AES"}, {"machdep.cpu.leaf7_features", "SMEP BMI1"}},
         "AES yes, AVX2 no",
         1,
         0},
        {"Intel with an empty leaf-7 text",
         {{"machdep.cpu.features", "FPU SSE2"}, {"machdep.cpu.leaf7_features", ""}},
         "AES no, AVX2 n/a",
         0,
         -1},
        {"Arm with AES", {{"hw.optional.arm.FEAT_AES", "1"}}, "AES yes, AVX2 n/a", 1, -1},
        {"Arm without AES", {{"hw.optional.arm.FEAT_AES", "0"}}, "AES no, AVX2 n/a", 0, -1},
        {"an empty Intel text counts as none",
         {{"machdep.cpu.features", ""}, {"hw.optional.arm.FEAT_AES", "2"}},
         "AES yes, AVX2 n/a",
         1,
         -1},
        {"nothing to tell", {}, "AES ?, AVX2 n/a", -1, -1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Machine m;
        m.facts = c.facts;
        m.install();
        mw_sysinfo info = collect();
        EXPECT_EQ(info.aes, c.aes);
        EXPECT_EQ(info.avx2, c.avx2);
        EXPECT_NE(summary(info).find(c.aes_avx2), string::npos) << summary(info);
    }
}

TEST_F(MachineInfo, AMachineThatTellsNothing) {
    Machine m;
    m.install();
    mw_sysinfo info = collect();
    // Unknown core counts and flags are -1, unknown texts are empty and unknown sizes are 0. The
    // decoder probes answer 0 by default, so they read as no and not as unknown.
    EXPECT_EQ(summary(info), "?, macOS ?, ?, -1 cores (-1 threads), AES ?, AVX2 n/a, 0 GB, GPU ? "
                             "(0.0 GB), hardware decode HEVC no / H.264 no");
    EXPECT_EQ(json(info), "{\"model\":\"\",\"os\":\"\",\"cpu\":\"\",\"coresPhysical\":-1,"
                          "\"coresLogical\":-1,\"aes\":-1,\"avx2\":-1,\"memBytes\":0,\"gpu\":\"\","
                          "\"gpuMemBytes\":0,\"gpuUnified\":-1,\"hevcHW\":0,\"h264HW\":0}");
    // The outputs start with other values, so the checks prove that a failed call overwrites all
    // three.
    char name[8] = "x";
    uint64_t mem = 9;
    int unified = 5;
    EXPECT_EQ(mw_gpu_facts(name, sizeof name, &mem, &unified), -1);
    EXPECT_STREQ(name, "");
    EXPECT_EQ(mem, 0u);
    EXPECT_EQ(unified, -1);
}

TEST_F(MachineInfo, UnifiedMemoryAndANegativeMemorySize) {
    Machine m = intel_imac("iMac17,1");
    // A negative text must end as 0 and not wrap round to a huge unsigned byte count.
    m.facts["hw.memsize"] = "-5";
    m.gpu = "Apple M1";
    m.unified = 1;
    m.hevc = 1;
    m.install();
    mw_sysinfo info = collect();
    EXPECT_EQ(info.mem_bytes, 0u);
    const string s = summary(info);
    EXPECT_NE(s.find("0 GB, GPU Apple M1 (4.0 GB, unified), hardware decode HEVC yes / H.264 yes"),
              string::npos)
        << s;
}

TEST_F(MachineInfo, TextsAreEscapedInJsonOnlyAndWritersReportWhatDoesNotFit) {
    Machine m = intel_imac("iMac\"17,1\\\x01");
    m.install();
    mw_sysinfo info = collect();
    // Searching with rfind from position 0 can match only at the start, so this is a prefix test.
    // The quote, the backslash and the byte 1 each become an escape in JSON, whereas the summary
    // below carries them unchanged.
    EXPECT_EQ(json(info).rfind("{\"model\":\"iMac\\\"17,1\\\\\\u0001\",", 0), 0u) << json(info);
    EXPECT_EQ(summary(info).rfind("iMac\"17,1\\\x01, macOS", 0), 0u);

    char buf[100];
    EXPECT_EQ(mw_sysinfo_json(&info, buf, sizeof buf), -1);
    char line[40];
    EXPECT_EQ(mw_sysinfo_summary(&info, line, sizeof line), -1);
    char exact[512];
    int n = mw_sysinfo_json(&info, exact, sizeof exact);
    ASSERT_GT(n, 0);
    EXPECT_EQ(mw_sysinfo_json(&info, buf, static_cast<size_t>(n)), -1); // no room for the zero
    // The returned length leaves out the terminating zero, so n + 1 bytes are an exact fit.
    std::vector<char> fits(static_cast<size_t>(n) + 1);
    EXPECT_EQ(mw_sysinfo_json(&info, fits.data(), fits.size()), n);
}

// Depth 0 and P3 -1 leave their member out, and each member brings its own leading comma. Depth 10
// alone takes 16 characters, so 16 bytes fail and 17 pass. Writing is all or nothing: depth 8 with
// P3 needs 30 characters, and in 20 bytes not even the first member, 15 long, is left behind.
TEST_F(MachineInfo, PanelMembers) {
    struct Case {
        int depth, p3;
        size_t size;
        int length;
        const char *text;
    } cases[] = {
        {8, -1, 64, 15, ",\"panelDepth\":8"},
        {0, 1, 64, 15, ",\"panelP3\":true"},
        {10, 0, 64, 32, ",\"panelDepth\":10,\"panelP3\":false"},
        {0, -1, 64, 0, ""},
        {10, -1, 16, -1, ""},
        {10, -1, 17, 16, ",\"panelDepth\":10"},
        {8, 1, 20, -1, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.depth) + "/" + std::to_string(c.p3) + "/" +
                     std::to_string(c.size));
        char buf[64] = "junk";
        EXPECT_EQ(mw_panel_fields(c.depth, c.p3, buf, c.size), c.length);
        EXPECT_STREQ(buf, c.text);
    }
}

// No colour space gives -1, while a space without a name gives 0; names are matched without regard
// to case.
TEST_F(MachineInfo, P3FromTheColourSpaceName) {
    struct Case {
        int colour;
        const char *name;
        int expected;
    } cases[] = {
        {-1, "", -1},
        {0, "", 0},
        {1, "Display P3", 1},
        {1, "display p3", 1},
        {1, "sRGB IEC61966-2.1", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Machine m;
        m.colour = c.colour;
        m.colour_name = c.name;
        m.install();
        EXPECT_EQ(mw_main_display_is_p3(), c.expected);
    }
    mw_machine_probes_use(nullptr, nullptr);
    EXPECT_EQ(mw_main_display_is_p3(), -1);
}

} // namespace
