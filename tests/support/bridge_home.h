// The window bridge over a store of its own in a temporary home, with a fixed boot identifier;
// everything goes back to the standard store and fresh values when it ends.
#pragma once

#include "platform/sysinfo/sysinfo.h"
#include "receiver/base/receiver_domain.h"
#include "receiver/windows/window_bridge.h"
#include "tests/support/scoped_env.h"

#include <memory>
#include <optional>

namespace mwtest {

class BridgeHome {
  public:
    BridgeHome() : store_(std::make_unique<mw::DefaultsStore>((home_.path() / "prefs").string())) {
        mw_bridge_use_store(store_.get());
        mw_bridge_reset();
        mw_sysinfo_override_text("kern.bootsessionuuid", "boot-one");
    }
    ~BridgeHome() {
        mw_bridge_use_store(nullptr);
        mw_bridge_reset();
        mw_sysinfo_override_reset();
    }
    BridgeHome(const BridgeHome &) = delete;
    BridgeHome &operator=(const BridgeHome &) = delete;

    void put(const char *key, mw::DefaultsValue v) { store_->set(MW_RECEIVER_DOMAIN, key, v); }
    std::optional<mw::DefaultsValue> get(const char *key) {
        return store_->get(MW_RECEIVER_DOMAIN, key);
    }
    void remove(const char *key) { store_->remove(MW_RECEIVER_DOMAIN, key); }
    const TempHome &home() const { return home_; }

  private:
    TempHome home_;
    std::unique_ptr<mw::DefaultsStore> store_;
};

} // namespace mwtest
