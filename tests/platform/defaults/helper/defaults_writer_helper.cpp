// Writes a defaults domain from another process for the store's tests.
//   loop  <folder> <domain> <count>   count writes of a "counter" and the "blob" made from it
//   pause <folder> <domain> <stage>   one write of counter 999 that stops at the given write
//                                     stage, after printing "P" on standard output
#include "platform/defaults/defaults_store.h"
#include "tests/platform/defaults/writer_record.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

int main(int argc, char **argv) {
    if (argc != 5) return 2;
    std::string mode = argv[1], folder = argv[2], domain = argv[3];
    if (mode == "loop") {
        mw::DefaultsStore store(folder);
        long count = std::strtol(argv[4], nullptr, 10);
        for (long n = 1; n <= count; ++n)
            if (mw::test::writeRecord(store, domain, n) != 0) return 1;
        return 0;
    }
    if (mode == "pause") {
        std::string stage = argv[4];
        mw::DefaultsStoreOptions options;
        options.writeObserver = [stage](std::string_view seen) {
            if (seen != stage) return;
            std::fputs("P", stdout);
            std::fflush(stdout);
            for (;;)
                ::pause();
        };
        mw::DefaultsStore store(folder, options);
        return mw::test::writeRecord(store, domain, 999) == 0 ? 0 : 1;
    }
    return 2;
}
