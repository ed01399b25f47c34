// Every test of this program sees the shipped resources, as the bundled program would; the
// registry is loaded once per process, so this must be in place before any test runs.
#include "receiver/base/bundle_paths.h"
#include "tests/receiver/base/config/config_test_env.h"

#include <gtest/gtest.h>

namespace {

class ShippedResources : public ::testing::Environment {
  public:
    void SetUp() override { mw_bundle_set_resources_dir(mwtest::source_resources().c_str()); }
};

const auto *const kEnvironment = ::testing::AddGlobalTestEnvironment(new ShippedResources);

} // namespace
