/*
 * Turns a manifest body into an Update. It parses the JSON, takes the version (one leading "v"
 * dropped) once it reads as a semantic version, takes the optional notes and date, then the target
 * platform's url and signature, and fails with a text at the first piece that is missing or
 * malformed.
 */
#include <fmt/format.h>

#include "base/json.hpp"
#include "base/semver.hpp"
#include "framework/facilities/updater.hpp"

namespace quorvel::framework {

namespace {

// Empty when the key is absent or its value is not a JSON string, so a number or a null counts the
// same as a missing member.
std::optional<std::string> text_member(const Json& object, std::string_view key) {
  auto found = object.find(key);
  if (found == object.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

}  // namespace

Result<Update> updater_manifest_read(std::string_view body, std::string_view target,
                                     std::string_view current_version) {
  auto parsed = base::json_parse(body);
  if (!parsed || !parsed->is_object()) return fail("the manifest isn't a JSON object");
  const Json& manifest = *parsed;
  Update update;
  auto version = text_member(manifest, "version");
  if (!version) return fail("the manifest has no version");
  std::string_view bare(*version);
  // Only one "v" is removed: "v1.2.3" is stored as "1.2.3", while "vv1.2.3" hands "v1.2.3" to the
  // parse as it stands.
  if (bare.starts_with('v')) bare.remove_prefix(1);
  if (!base::SemVer::parse(bare)) return fail("the manifest's version isn't a semantic version");
  update.version = std::string(bare);
  update.notes = text_member(manifest, "notes").value_or("");
  update.pub_date = text_member(manifest, "pub_date").value_or("");

  auto platforms = manifest.find("platforms");
  if (platforms == manifest.end() || !platforms->is_object()) return fail("the manifest has no platforms");
  auto release = platforms->find(target);
  if (release == platforms->end() || !release->is_object())
    return fail(fmt::format("the manifest has no release for {}", target));
  auto url = text_member(*release, "url");
  auto signature = text_member(*release, "signature");
  if (!url || !signature) return fail(fmt::format("the release for {} lacks its url or signature", target));
  update.download_url = std::move(*url);
  update.signature = std::move(*signature);
  update.current_version = std::string(current_version);
  // `manifest` refers into `parsed`, so this move has to stay after every read from it.
  update.raw_json = std::move(*parsed);
  return update;
}

}  // namespace quorvel::framework
