// The release manifest the updater reads from the download host: a release that reads has a version the
// updater can compare and a manifest object that the program's own keys are read from.

#include "base/semver.hpp"
#include "framework/facilities/updater.hpp"
#include "fuzz/check.hpp"
#include "src/updater/check.hpp"

using namespace quorvel;

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  auto update =
      framework::updater_manifest_read(fuzz::text_of(data, size), framework::kUpdaterTarget, "1.0.5");
  if (!update) return 0;
  FUZZ_CHECK(base::SemVer::parse(update->version).has_value());
  FUZZ_CHECK(update->raw_json.is_object());
  (void)updater::updater_rollout_percent(update->raw_json);
  (void)updater::updater_is_forced(update->current_version, update->raw_json);
  return 0;
}
