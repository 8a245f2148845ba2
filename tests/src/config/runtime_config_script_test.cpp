/*
 * Checks the JavaScript line produced by runtime_config_script. It assigns a frozen object to a
 * global, with members sorted by key bytes and platform fixed to "desktop". String values are
 * JSON-escaped, so quotes and newlines stay inside the literal, while non-ASCII text is kept as
 * is.
 */
#include "src/config/runtime_config.hpp"

#include <gtest/gtest.h>

namespace quorvel::config {
namespace {

TEST(InitScript, MembersInByteOrderWithPlatformDesktop) {
  auto config = runtime_config_builtin("stable");
  config.web_base_url = "https://app.example/\"x\"\n\u00e9";
  EXPECT_EQ(runtime_config_script(config),
            "globalThis.__QUORVEL_RUNTIME_CONFIG__ = Object.freeze({\"allowServerChange\":false,"
            "\"apiBaseUrl\":\"https://api.quorvel.com\",\"appViewerUrl\":\"https://view.quorvel.com\","
            "\"appsUrl\":\"https://apps.quorvel.com\",\"platform\":\"desktop\","
            "\"sandboxUrl\":\"https://sandbox.quorvel.com\",\"webBaseUrl\":\"https://app.example/"
            "\\\"x\\\"\\n\u00e9\","
            "\"wsBaseUrl\":\"wss://api.quorvel.com\"});");
}

}  // namespace
}  // namespace quorvel::config
