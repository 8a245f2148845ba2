#pragma once

// The access-control table: the permission manifests (the program's own "__app-acl__" and one per framework
// facility), the commands each window may call with the grants that allow them, and the command scopes.
// Built once at start by build_access_control_table() and read-only afterwards, so any thread may read it.

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "framework/bridge.hpp"

namespace quorvel::context {

struct Permission {
  std::string identifier;
  std::vector<std::string> commands_allowed;
  std::vector<std::string> commands_denied;
  std::optional<std::vector<nlohmann::json>> scope_allowed;
  std::optional<std::vector<nlohmann::json>> scope_denied;
  std::optional<std::vector<std::string>> platforms;
  std::optional<uint64_t> version;
  std::optional<std::string> description;
};

// Members are permission or set identifiers of the same manifest, or "<manifest>:<identifier>" of another one
// (the manifest part may itself hold a colon: "core:path:default").
struct PermissionSet {
  std::string identifier;
  std::string description;
  std::vector<std::string> permissions;
};

struct PermissionManifest {
  std::optional<PermissionSet> default_set;
  std::map<std::string, Permission, std::less<>> permissions;  // by identifier, byte order
  std::map<std::string, PermissionSet, std::less<>> permission_sets;
  std::optional<nlohmann::json> global_scope_schema;
};

// A glob over window or web-view labels, kept with its source: "*" stands for any run of characters (none
// included), everything else for itself; it matches whole labels only.
class LabelPattern {
 public:
  explicit LabelPattern(std::string source) : source_(std::move(source)) {}
  const std::string& source() const { return source_; }
  bool matches(std::string_view label) const;

 private:
  std::string source_;
};

enum class ExecutionContext : uint8_t {
  local,   // the application's own content, served from the asset table
  remote,  // a page of another origin (no grant of this program names one)
};

struct CommandGrant {
  ExecutionContext context = ExecutionContext::local;
  std::vector<LabelPattern> windows;
  std::vector<LabelPattern> webviews;
  std::optional<uint64_t> scope_id;
};

// Allow and deny lists of JSON values; the facility that reads the scope decides what an entry means.
using CommandScope = framework::CommandScope;

// Kept per scope id for the framework; holds nothing of this program's own.
struct ScopeStateCache {};

struct AccessControlTable {
  // "__app-acl__" first, then the facilities
  std::map<std::string, PermissionManifest, std::less<>> manifests;
  std::map<std::string, std::vector<CommandGrant>, std::less<>> allowed_commands;
  std::map<std::string, std::vector<CommandGrant>, std::less<>> denied_commands;
  std::map<uint64_t, CommandScope> command_scopes;
  std::map<std::string, CommandScope> global_scopes;
  std::map<uint64_t, ScopeStateCache> scope_state_cache;

  // The permission `identifier` of manifest `manifest`, or null.
  const Permission* permission(std::string_view manifest, std::string_view identifier) const;
  // The scope a grant names, or null when it names none.
  const CommandScope* scope_of(const CommandGrant& grant) const;
};

// Name of the program's own manifest; its commands are keyed by their bare names.
inline constexpr std::string_view kAppManifest = "__app-acl__";
// The one command scope: what `open_url` may open.
inline constexpr uint64_t kOpenUrlScopeId = 1;

AccessControlTable build_access_control_table();

// Key under which a facility's command is called over the command bridge: "plugin:<facility>|<command>", the
// facility being the manifest name without a leading "core:"; the program's own commands keep their bare
// name.
std::string command_key(std::string_view manifest, std::string_view command);

// Where a call comes from, as the host knows it (never as the page claims it).
struct CallOrigin {
  std::string_view window_label;
  std::string_view webview_label;
  ExecutionContext frame =
      ExecutionContext::local;  // local only when the calling frame shows our own content
};

// Admits or refuses one call before any handler runs. Answers the grant that allows it, or the refusal text
// "Command <key> not allowed by ACL" that the caller sends back as the call's error.
std::expected<const CommandGrant*, std::string> check_command(const AccessControlTable& table,
                                                              std::string_view key, const CallOrigin& origin);

}  // namespace quorvel::context
