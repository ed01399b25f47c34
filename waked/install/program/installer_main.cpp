// marlowave-helper-install install <app> | uninstall: installs or removes the wake helper as a
// system service. Run as root through pkexec by the receiver; says why on one line when it fails.
#include "waked/install/helper_installer.h"

#include <cstdio>

int main(int argc, char **argv) {
    mw_helper_installer_opts opts;
    std::string why;
    if (!mw_helper_installer_args(argc, argv, &opts, &why)) {
        fprintf(stderr, "marlowave-helper-install: %s\n", why.c_str());
        return 2;
    }
    if (mw_helper_installer_run(opts, &why) != 0) {
        fprintf(stderr, "marlowave-helper-install: %s\n", why.c_str());
        return 1;
    }
    return 0;
}
