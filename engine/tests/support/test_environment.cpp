#include <gtest/gtest.h>

#include <cstdlib>

namespace {

// Tests talk to loopback servers directly; proxy variables of the machine running them would
// reroute that traffic, so the tests start without them (proxy tests set their own).
class NoProxyEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    for (const char* name : {"HTTP_PROXY", "http_proxy", "HTTPS_PROXY", "https_proxy", "ALL_PROXY",
                             "all_proxy", "NO_PROXY", "no_proxy"}) {
      ::unsetenv(name);
    }
  }
};

[[maybe_unused]] const auto* const registered =
    ::testing::AddGlobalTestEnvironment(new NoProxyEnvironment);

}  // namespace
