// Machine and process facts by the names the system gives them ("hw.model", "hw.memsize",
// "kern.bootsessionuuid", ...). Here they are read from /proc, /sys, /etc/os-release, uname and
// gethostname; every fact can be overridden, so tests can stand in for any machine.
//
// Names answered as text:
//   "hw.model"                    /sys/class/dmi/id/product_name, else /proc/device-tree/model
//   "kern.osproductversion"       VERSION_ID of /etc/os-release, else the kernel release
//   "kern.osrelease"              the kernel release (uname)
//   "kern.osversion"              the kernel build text (uname)
//   "kern.hostname"               gethostname
//   "kern.bootsessionuuid"        /proc/sys/kernel/random/boot_id
//   "machdep.cpu.brand_string"    the first "model name" of /proc/cpuinfo
//   "machdep.cpu.features"        the x86 feature flags of /proc/cpuinfo outside leaf 7, upper
//                                 case, blank-separated; unreadable on other processors
//   "machdep.cpu.leaf7_features"  the x86 leaf-7 feature flags, as above
//   "ComputerName"                PRETTY_HOSTNAME of /etc/machine-info, else the host name
// Names answered as numbers:
//   "hw.physicalcpu", "hw.logicalcpu"  cores and hardware threads of /proc/cpuinfo
//   "hw.memsize"                        MemTotal of /proc/meminfo, in bytes
//   "hw.optional.aes"                   1 or 0 by the processor's AES flag
//   "hw.optional.arm.FEAT_AES"          1 or 0 by "aes" among an Arm processor's Features
//   "hw.optional.arm64"                 1 on a 64-bit Arm machine, else 0
//   "task.phys_footprint"               this process's anonymous memory, resident or swapped
//                                       (RssAnon + VmSwap of /proc/self/status), in bytes
//
// Thread-safe. Overrides are process-wide and meant for tests.
#pragma once

#include <cstddef>
#include <cstdint>

// A text fact, zero-terminated and cut to size. 0, or -1 when it cannot be read here (buf
// then holds an empty text when size allows).
int mw_sysctl_text(const char *name, char *buf, size_t size);
// A numeric fact. 0, or -1 with out untouched.
int mw_sysctl_number(const char *name, int64_t *out);

// The computer name shown to people; 0 or -1.
int mw_sys_computer_name(char *buf, size_t size);
// The absolute path of the running program, zero-terminated. 0, or -1 when it cannot be read
// or does not fit (never cut).
int mw_sys_executable_path(char *buf, size_t size);

// Overrides for tests. A text override also answers mw_sysctl_number when it reads as a whole
// number, and a number override answers mw_sysctl_text with its decimal text.
void mw_sysinfo_override_text(const char *name, const char *value);
void mw_sysinfo_override_number(const char *name, int64_t value);
// The fact cannot be read, whatever the machine says.
void mw_sysinfo_override_unreadable(const char *name);
void mw_sysinfo_override_reset(void);

// Reads the files above under root instead of "/" (a fake tree); null or "" is the real root.
// Facts that come from system calls (uname, gethostname) are not affected.
void mw_sysinfo_set_root(const char *root);
