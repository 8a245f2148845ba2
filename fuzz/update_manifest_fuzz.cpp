// The release manifest the updater reads from the download host.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/semver.hpp"
#include "framework/facilities/updater.hpp"
#include "src/updater/check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  auto update = quorvel::framework::updater_manifest_read(body, quorvel::framework::kUpdaterTarget, "1.0.5");
  if (!update) return 0;
  // A release that reads always has a version the updater can compare, and a manifest object the program's
  // own keys are read from.
  if (!quorvel::base::SemVer::parse(update->version) || !update->raw_json.is_object()) std::abort();
  (void)quorvel::updater::updater_rollout_percent(update->raw_json);
  (void)quorvel::updater::updater_is_forced(update->current_version, update->raw_json);
  return 0;
}
