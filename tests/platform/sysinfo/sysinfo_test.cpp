/*
 * Checks the system readers and heap statistics against planted files, installed overrides and the
 * running machine. The fixture points the readers at a temporary root, tests write the files they
 * need there, and two helpers read values back, turning a failed call into "<unreadable>" so that
 * values and failures compare alike. Root, overrides and heap backend are state that outlasts a
 * single call, so they have to be taken back: the fixture does it for the first two, and the heap
 * tests select the real allocator themselves.
 */
#include "platform/sysinfo/heap_stats.h"
#include "platform/sysinfo/sysinfo.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// A fake machine: the files the layer reads, under a temporary root.
class FakeRoot : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string tmpl = (fs::temp_directory_path() / "mw-sysinfo-XXXXXX").string();
        // The template is changed in place, so root takes its value only after mkdtemp has filled
        // in the unique name.
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        root = tmpl;
        mw_sysinfo_set_root(root.c_str());
    }
    // The readers leave the temporary root before it is deleted, and overrides are dropped so that
    // the next test starts from files alone.
    void TearDown() override {
        mw_sysinfo_set_root(nullptr);
        mw_sysinfo_override_reset();
        fs::remove_all(root);
    }
    void put(const std::string &path, const std::string &text) {
        // The leading slash has to go: appending an absolute path to a filesystem path replaces
        // the left side, so "/etc/os-release" would name the real file and not the one under root.
        fs::path p = root / path.substr(1);
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << text;
    }
    std::string text(const char *name) {
        // Larger than the texts planted here, so no expectation meets the cut that a short buffer
        // causes.
        char buf[1024];
        if (mw_sysctl_text(name, buf, sizeof buf) != 0) return "<unreadable>";
        return buf;
    }
    // Goes through the numeric call and not through text(), so a value that exists but is no
    // number also shows as "<unreadable>".
    std::string number(const char *name) {
        int64_t v = 0;
        if (mw_sysctl_number(name, &v) != 0) return "<unreadable>";
        return std::to_string(v);
    }
    fs::path root;
};

// Two hyper-threaded cores on one package, an Intel iMac's kind of processor.
const char *kIntelCpuinfo = "processor\t: 0\n"
                            "model name\t: Intel(R) Core(TM) i7-4790K CPU @ 4.00GHz\n"
                            "physical id\t: 0\n"
                            "core id\t\t: 0\n"
                            "flags\t\t: fpu sse2 aes avx avx2 bmi1 vaes\n"
                            "\n"
                            "processor\t: 1\n"
                            "physical id\t: 0\n"
                            "core id\t\t: 0\n"
                            "\n"
                            "processor\t: 2\n"
                            "physical id\t: 0\n"
                            "core id\t\t: 1\n"
                            "\n"
                            "processor\t: 3\n"
                            "physical id\t: 0\n"
                            "core id\t\t: 1\n";

TEST_F(FakeRoot, AnIntelMachine) {
    // The four processors share two distinct pairs of physical id and core id, (0, 0) and (0, 1),
    // which gives the 2 physical and 4 logical processors expected below.
    put("/proc/cpuinfo", kIntelCpuinfo);
    put("/proc/meminfo", "MemTotal:       33554432 kB\nMemFree: 1 kB\n");
    put("/sys/class/dmi/id/product_name", "iMac17,1\n");
    put("/etc/os-release", "NAME=\"Debian\"\nVERSION_ID=\"12\"\n");
    put("/proc/sys/kernel/random/boot_id", "5d1e2c3a-0000-4000-8000-000000000001\n");
    put("/etc/machine-info", "PRETTY_HOSTNAME='Studio iMac'\n");

    // The line end of the file is not part of the value; the quotes around the version and the
    // computer name are dropped as well.
    EXPECT_EQ(text("hw.model"), "iMac17,1");
    EXPECT_EQ(text("kern.osproductversion"), "12");
    EXPECT_EQ(text("machdep.cpu.brand_string"), "Intel(R) Core(TM) i7-4790K CPU @ 4.00GHz");
    // "vaes" is a leaf-7 flag: the leaf-1 text must not claim AES through it, nor miss it.
    EXPECT_EQ(text("machdep.cpu.features"), "FPU SSE2 AES AVX");
    EXPECT_EQ(text("machdep.cpu.leaf7_features"), "AVX2 BMI1 VAES");
    EXPECT_EQ(number("hw.physicalcpu"), "2");
    EXPECT_EQ(number("hw.logicalcpu"), "4");
    // The file counts in kB and the reader answers in bytes: 33554432 * 1024 = 34359738368.
    EXPECT_EQ(number("hw.memsize"), std::to_string(33554432LL * 1024));
    EXPECT_EQ(number("hw.optional.aes"), "1");
    // The Arm name does not exist on an Intel machine, so it fails instead of answering 0, even
    // though the "aes" flag is present.
    EXPECT_EQ(number("hw.optional.arm.FEAT_AES"), "<unreadable>");
    EXPECT_EQ(text("kern.bootsessionuuid"), "5d1e2c3a-0000-4000-8000-000000000001");
    char name[64];
    ASSERT_EQ(mw_sys_computer_name(name, sizeof name), 0);
    EXPECT_STREQ(name, "Studio iMac");
    // Numbers read as text too, as sysctl would print them.
    EXPECT_EQ(text("hw.logicalcpu"), "4");
}

TEST_F(FakeRoot, AnArmMachineWithoutIntelFeatureTexts) {
    put("/proc/cpuinfo", "processor\t: 0\nFeatures\t: fp asimd aes pmull sha1\n\n"
                         "processor\t: 1\nFeatures\t: fp asimd aes pmull sha1\n");
    // The explicit length of 23 keeps the terminating NUL after the 22 visible characters;
    // building the string from the literal alone would stop before it. The model read back must
    // not differ because of it.
    put("/proc/device-tree/model", std::string("Raspberry Pi 4 Model B\0", 23));
    // The "Features" line of an Arm processor does feed the AES number, but not the Intel texts,
    // which are unreadable and not empty.
    EXPECT_EQ(text("machdep.cpu.features"), "<unreadable>");
    EXPECT_EQ(text("machdep.cpu.leaf7_features"), "<unreadable>");
    EXPECT_EQ(number("hw.optional.arm.FEAT_AES"), "1");
    EXPECT_EQ(number("hw.logicalcpu"), "2");
    EXPECT_EQ(number("hw.physicalcpu"), "2"); // no core ids: every processor counts
    EXPECT_EQ(text("hw.model"), "Raspberry Pi 4 Model B");
}

TEST_F(FakeRoot, MissingFilesAreUnreadableNotEmpty) {
    EXPECT_EQ(text("hw.model"), "<unreadable>");
    EXPECT_EQ(text("machdep.cpu.brand_string"), "<unreadable>");
    EXPECT_EQ(number("hw.memsize"), "<unreadable>");
    EXPECT_EQ(number("hw.physicalcpu"), "<unreadable>");
    EXPECT_EQ(text("kern.bootsessionuuid"), "<unreadable>");
    // An unknown name gives the same failure as a known one whose file is missing.
    EXPECT_EQ(text("no.such.name"), "<unreadable>");
    // An empty model file is as good as none.
    put("/sys/class/dmi/id/product_name", "  \n");
    EXPECT_EQ(text("hw.model"), "<unreadable>");
    // The product version falls back to the kernel's release.
    EXPECT_EQ(text("kern.osproductversion"), text("kern.osrelease"));
}

TEST_F(FakeRoot, OverridesWinAndResetRestoresTheMachine) {
    // The file lies under the override, so the reset at the end has a machine value to return to.
    put("/sys/class/dmi/id/product_name", "Standard PC\n");
    mw_sysinfo_override_text("hw.model", "iMac15,1");
    // 8 GiB is 8589934592, beyond 32 bits, so the shift has to be done in long long.
    mw_sysinfo_override_number("hw.memsize", 8LL << 30);
    mw_sysinfo_override_unreadable("machdep.cpu.brand_string");
    mw_sysinfo_override_text("hw.logicalcpu", "eight");
    EXPECT_EQ(text("hw.model"), "iMac15,1");
    EXPECT_EQ(number("hw.memsize"), std::to_string(8LL << 30));
    EXPECT_EQ(text("machdep.cpu.brand_string"), "<unreadable>");
    EXPECT_EQ(number("hw.logicalcpu"), "<unreadable>"); // a text that is no number
    mw_sysinfo_override_reset();
    EXPECT_EQ(text("hw.model"), "Standard PC");
}

TEST_F(FakeRoot, TextsAreCutToTheBuffer) {
    mw_sysinfo_override_text("hw.model", "iMac17,1");
    // Five bytes hold "iMac" and the terminator. The cut still counts as success, so the return
    // value does not tell a caller that text was lost.
    char small[5];
    ASSERT_EQ(mw_sysctl_text("hw.model", small, sizeof small), 0);
    EXPECT_STREQ(small, "iMac");
    EXPECT_EQ(mw_sysctl_text("hw.model", nullptr, 8), -1);
}

TEST(Sysinfo, ThisMachineAnswersTheBasics) {
    char path[4096];
    // No fixture here, so no temporary root is set and the real system answers.
    ASSERT_EQ(mw_sys_executable_path(path, sizeof path), 0);
    EXPECT_EQ(path[0], '/');
    char tiny[2];
    // Unlike the sysctl texts, a path that does not fit is an error, since a shortened one would
    // name some other file.
    EXPECT_EQ(mw_sys_executable_path(tiny, sizeof tiny), -1); // never cut
    int64_t v = 0;
    ASSERT_EQ(mw_sysctl_number("hw.logicalcpu", &v), 0);
    EXPECT_GE(v, 1);
    ASSERT_EQ(mw_sysctl_number("task.phys_footprint", &v), 0);
    EXPECT_GT(v, 0);
    char host[256];
    EXPECT_EQ(mw_sysctl_text("kern.hostname", host, sizeof host), 0);
}

TEST(HeapStats, TheRealAllocatorGivesTotalsButNoBlocks) {
    // A null backend selects the real allocator, whichever backend was in use before.
    mw_heap_use(nullptr, nullptr);
    int visited = 0;
    // The lambda captures nothing; the counter travels through the user pointer. The walk must
    // fail without having called it once.
    EXPECT_EQ(mw_heap_walk([](void *u, uintptr_t, size_t, uintptr_t) { ++*static_cast<int *>(u); },
                           &visited),
              -1);
    EXPECT_EQ(visited, 0);
    EXPECT_EQ(mw_heap_list_classes(nullptr, 0), 0);

    uint64_t before = 0, during = 0;
    ASSERT_EQ(mw_heap_bytes_in_use(&before), 0);
    // 8 << 20 is 8388608 bytes. The block has to stay alive until the second reading.
    auto block = std::make_unique<char[]>(8 << 20);
    block[0] = 1;
    ASSERT_EQ(mw_heap_bytes_in_use(&during), 0);
    // At least, not exactly: the allocator may count its own overhead or other allocations on top
    // of the block.
    EXPECT_GE(during, before + (8u << 20));
}

TEST(HeapStats, AnInstalledBackendIsAsked) {
    // The entries are, in order, the class list, the class name, the walk and the bytes in use.
    // The last is null, which must come back as -1 and not as a crash or a fallback to the real
    // allocator.
    static const mw_heap_ops ops = {
        [](void *, uintptr_t *addrs, size_t cap) -> long {
            // The count is returned even when there is no room, and the array is written only if
            // cap allows it.
            if (cap > 0) addrs[0] = 0x1000;
            return 1;
        },
        [](void *, uintptr_t cls) -> const char * { return cls == 0x1000 ? "NSThing" : nullptr; },
        [](void *ctx, mw_heap_visit visit, void *user) {
            // The block's size is read from the context, so the 48 seen at the end shows that both
            // the context and the visitor's user pointer arrive unchanged.
            visit(user, 0x2000, *static_cast<size_t *>(ctx), 0x1000);
            return 0;
        },
        nullptr,
    };
    size_t size = 48;
    mw_heap_use(&ops, &size);
    uintptr_t cls = 0;
    EXPECT_EQ(mw_heap_list_classes(&cls, 1), 1);
    EXPECT_EQ(cls, 0x1000u);
    EXPECT_STREQ(mw_heap_class_name(0x1000), "NSThing");
    size_t seen = 0;
    EXPECT_EQ(
        mw_heap_walk([](void *u, uintptr_t, size_t s, uintptr_t) { *static_cast<size_t *>(u) = s; },
                     &seen),
        0);
    EXPECT_EQ(seen, 48u);
    uint64_t bytes = 0;
    EXPECT_EQ(mw_heap_bytes_in_use(&bytes), -1); // not answered by this backend
    // The backend's context points to a local variable, so it has to be removed before the test
    // returns.
    mw_heap_use(nullptr, nullptr);
}

} // namespace
