// Settings in the correction app's defaults domain.
#include "main/correction/corvex_log.h"
#include "main/correction/settings.h"
#include "main/correction/settings_json.h"

#include <string>

namespace corvex {

mw::DefaultsDomain Settings::standardDomain() {
    return mw::DefaultsDomain(mw::DefaultsStore::standard(), std::string(kAppDomain));
}

std::optional<Settings> Settings::load(const mw::DefaultsDomain &domain) {
    auto value = domain.get(key);
    if (!value) return std::nullopt;
    const auto *data = value->asData();
    if (!data) return std::nullopt;
    return decodeSettingsJson(
        std::string_view(reinterpret_cast<const char *>(data->data()), data->size()));
}

bool Settings::save(const mw::DefaultsDomain &domain) const {
    auto text = encodeSettingsJson(*this);
    if (!text) {
        // Values are checked where they come in; one that slipped through must not go unseen,
        // since every later save would fail the same way.
        corvexLog("settings not saved: a value is not a finite number");
        return false;
    }
    int rc = domain.set(key, mw::DefaultsValue::data(*text));
    if (rc != 0) {
        corvexLog("settings not saved: the defaults store refused (" + std::to_string(rc) + ")");
        return false;
    }
    return true;
}

bool Settings::migrateKeepBlackOnByDefault(Settings &record, const mw::DefaultsDomain &domain) {
    if (domain.boolValue(keepBlackMigrationKey) == true) return false;
    markKeepBlackMigrationDone(domain);
    std::optional<bool> old = record.blend;
    record.blend = false;
    return old != false;
}

void Settings::markKeepBlackMigrationDone(const mw::DefaultsDomain &domain) {
    domain.set(keepBlackMigrationKey, mw::DefaultsValue(true));
}

} // namespace corvex
