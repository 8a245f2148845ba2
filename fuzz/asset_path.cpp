// The web UI's asset table behind its request paths: any request target is answered from an entry that is in
// the table (the entry page at worst), with the type and policy of the entry actually served.

#include "context/asset_serving.hpp"
#include "context/asset_table.hpp"
#include "context/csp.hpp"
#include "fuzz/check.hpp"

using namespace quorvel;

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  static const context::EmbeddedAssetTable table(context::embedded_web_ui());
  static const context::PagePolicy policy(context::builtin_content_security_policy());
  const std::string_view target = fuzz::text_of(data, size);

  const std::string key = context::asset_request_key(target);
  FUZZ_CHECK(key.starts_with('/'));
  FUZZ_CHECK(key.find('\\') == std::string::npos);

  auto response = context::serve_asset(table, policy, target);
  FUZZ_CHECK(response.has_value());
  FUZZ_CHECK(table.stored(response->key).has_value());
  FUZZ_CHECK(response->key == key || response->key == key + ".html" || response->key == key + "/index.html" ||
             response->key == "/index.html");
  FUZZ_CHECK(response->mime == context::mime_type_for(response->key));
  FUZZ_CHECK(response->csp.has_value() == response->key.ends_with(".html"));
  return 0;
}
