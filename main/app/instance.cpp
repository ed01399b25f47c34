#include "main/app/instance.h"

namespace corvex {

struct Instance::Holder {
    std::string socketPath;
};

std::vector<std::string> instanceURLs(const std::vector<std::string> &arguments) {
    std::vector<std::string> urls;
    bool optionsEnded = false;
    for (const std::string &a : arguments) {
        if (!optionsEnded && a == "--") {
            optionsEnded = true;
            continue;
        }
        if (optionsEnded || a.empty() || a[0] != '-') urls.push_back(a);
    }
    return urls;
}

Instance::Instance(Role role) : role_(role) {}
Instance::Instance(Instance &&) noexcept = default;
Instance &Instance::operator=(Instance &&) noexcept = default;
Instance::~Instance() = default;

Instance Instance::start(const std::vector<std::string> &, const InstanceOptions &) {
    return Instance(Role::alone);
}

const std::string &Instance::socketPath() const {
    static const std::string none;
    return holder_ ? holder_->socketPath : none;
}

int Instance::fd() const {
    return -1;
}

void Instance::step() {}

} // namespace corvex
