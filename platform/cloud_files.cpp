/*
 * Maps CfRefusal values to names and to PlatformErrors and back. cf_error builds an error whose
 * system_code is the refusal's Windows number, and cf_refusal_of recognises such an error by that
 * number through the same table.
 */
#include "platform/cloud_files.hpp"

#include <array>
#include <utility>

namespace quorvel::platform {

namespace {
// One entry per enumerator; a value missing here would be named "failed" and would not be
// recognised by cf_refusal_of.
constexpr std::array<std::pair<CfRefusal, std::string_view>, 11> kNames{{
    {CfRefusal::already_exists, "already_exists"},
    {CfRefusal::in_use, "in_use"},
    {CfRefusal::pinned, "pinned"},
    {CfRefusal::not_in_sync, "not_in_sync"},
    {CfRefusal::not_under_sync_root, "not_under_sync_root"},
    {CfRefusal::already_connected, "already_connected"},
    {CfRefusal::provider_not_running, "provider_not_running"},
    {CfRefusal::invalid_request, "invalid_request"},
    {CfRefusal::canceled, "canceled"},
    {CfRefusal::timed_out, "timed_out"},
    {CfRefusal::sharing_violation, "sharing_violation"},
}};
}  // namespace

std::string_view cf_refusal_name(CfRefusal refusal) {
  for (const auto& [value, name] : kNames)
    if (value == refusal) return name;
  return "failed";
}

PlatformError cf_error(CfRefusal refusal, std::string message) {
  std::string text(cf_refusal_name(refusal));
  if (!message.empty()) text += " (" + message + ")";
  // Only two refusals get a specific code; every other one is failed, with the refusal kept in
  // system_code. For example, pinned with message "x" gives code failed and text "pinned (x)".
  PlatformErrorCode code = PlatformErrorCode::failed;
  if (refusal == CfRefusal::provider_not_running) code = PlatformErrorCode::unavailable;
  if (refusal == CfRefusal::invalid_request) code = PlatformErrorCode::invalid_argument;
  return PlatformError{code, std::move(text), static_cast<uint32_t>(refusal)};
}

// Matches on system_code alone, so any error whose system number equals a refusal's counts as that
// refusal, whatever its code.
std::optional<CfRefusal> cf_refusal_of(const PlatformError& error) {
  for (const auto& [value, name] : kNames)
    if (static_cast<uint32_t>(value) == error.system_code) return value;
  return std::nullopt;
}

}  // namespace quorvel::platform
