/*
 * Builds the table that decides which window may call which command, then checks each call against
 * it. build_access_control_table loads the program's own manifest and the facility manifests, and
 * then works through each built-in capability. For each one it expands the capability's own
 * commands and its facility references into plain permissions through resolve, and add_grants
 * files a CommandGrant under each allowed or denied command key. check_command looks a key up: any
 * matching denial refuses the call, and otherwise the first matching allowed grant is returned. A
 * grant matches only local content whose window or webview label fits one of its glob patterns.
 */
#include "context/acl.hpp"

#include <span>

#include <fmt/format.h>

#include "base/fatal.hpp"
#include "context/commands.hpp"
#include "context/manifests.hpp"
#include "framework/facilities/opener.hpp"

namespace quorvel::context {
namespace {

// What a capability grants: a permission or a permission set of a manifest, optionally with a scope of the
// capability's own in place of the permission's.
struct CapabilityGrant {
  std::string_view manifest;
  std::string_view reference;
  // When set, this scope replaces the permission's own: every grant made from this reference
  // carries the id, and AccessControlTable::scope_of looks it up in command_scopes.
  std::optional<uint64_t> scope_id;
};

struct Capability {
  std::string_view name;
  // Glob patterns of window labels, copied into every grant the capability produces.
  std::span<const std::string_view> windows;
  // A window whose label fits both capabilities' patterns gets the grants of both.
  uint8_t own_commands;  // CommandWindows bit: which of the program's own commands it grants
  std::span<const CapabilityGrant> facility_grants;
};

constexpr std::string_view kMainWindowsPatterns[] = {"main", "popout-*"};
constexpr std::string_view kQuickChatPatterns[] = {"quickchat"};

constexpr CapabilityGrant kMainGrants[] = {
    {"core", "default", {}},
    {"core:event", "allow-emit", {}},
    {"core:event", "allow-emit-to", {}},
    {"core:event", "allow-listen", {}},
    {"core:event", "allow-unlisten", {}},
    {"core:window", "allow-close", {}},
    {"core:window", "allow-minimize", {}},
    {"core:window", "allow-set-theme", {}},
    {"core:window", "allow-set-title", {}},
    {"core:window", "allow-start-dragging", {}},
    {"core:window", "allow-toggle-maximize", {}},
    {"clipboard-manager", "allow-read-text", {}},
    {"clipboard-manager", "allow-write-text", {}},
    {"deep-link", "allow-get-current", {}},
    {"opener", "allow-open-url", kOpenUrlScopeId},
};

constexpr CapabilityGrant kQuickChatGrants[] = {
    {"core", "default", {}},
    {"core:window", "allow-set-size", {}},
};

constexpr Capability kCapabilities[] = {
    {"main", kMainWindowsPatterns, kMainWindows, kMainGrants},
    {"quickchat", kQuickChatPatterns, kQuickChat, kQuickChatGrants},
};

struct ResolvedPermission {
  std::string_view manifest;
  const Permission* permission;
};

// Expands a reference into the permissions it stands for, in member order. The references are built in, so
// one that names nothing is a defect of the build.
void resolve(const AccessControlTable& table, std::string_view manifest_name, std::string_view reference,
             std::vector<ResolvedPermission>& out, int depth = 0) {
  // Deeper than eight nested sets is treated as a cycle, so a legitimately deep chain aborts as
  // well.
  if (depth > 8) base::fatal(fmt::format("permission set {}:{} refers to itself", manifest_name, reference));
  const auto manifest_it = table.manifests.find(manifest_name);
  if (manifest_it == table.manifests.end())
    base::fatal(fmt::format("no permission manifest {}", manifest_name));
  const PermissionManifest& manifest = manifest_it->second;

  // A plain permission is found before a set of the same name; the manifest is recorded by the
  // table's own key.
  if (const auto it = manifest.permissions.find(reference); it != manifest.permissions.end()) {
    out.push_back({manifest_it->first, &it->second});
    return;
  }
  const PermissionSet* set = nullptr;
  // The default set is checked before the named sets, so it shadows a named set with the same
  // identifier.
  if (manifest.default_set && manifest.default_set->identifier == reference) {
    set = &*manifest.default_set;
  } else if (const auto it = manifest.permission_sets.find(reference); it != manifest.permission_sets.end()) {
    set = &it->second;
  }
  if (set == nullptr) base::fatal(fmt::format("no permission {}:{}", manifest_name, reference));
  for (const std::string& member : set->permissions) {
    // "core:path:default": the manifest part may hold a colon itself, the identifier never does.
    const auto colon = member.rfind(':');
    if (colon == std::string::npos) {
      resolve(table, manifest_name, member, out, depth + 1);
    } else {
      resolve(table, std::string_view(member).substr(0, colon), std::string_view(member).substr(colon + 1),
              out, depth + 1);
    }
  }
}

CommandGrant make_grant(const Capability& capability, std::optional<uint64_t> scope_id) {
  CommandGrant grant;
  grant.context = ExecutionContext::local;
  for (std::string_view pattern : capability.windows) grant.windows.emplace_back(std::string(pattern));
  grant.scope_id = scope_id;
  return grant;
}

void add_grants(AccessControlTable& table, const Capability& capability, const ResolvedPermission& resolved,
                std::optional<uint64_t> scope_id) {
  // A permission that names no commands, allowed or denied, adds nothing.
  if (resolved.permission->commands_allowed.empty() && resolved.permission->commands_denied.empty()) return;
  // One grant is built per permission and copied under each of its commands.
  const CommandGrant grant = make_grant(capability, scope_id);
  for (const std::string& command : resolved.permission->commands_allowed)
    table.allowed_commands[command_key(resolved.manifest, command)].push_back(grant);
  for (const std::string& command : resolved.permission->commands_denied)
    table.denied_commands[command_key(resolved.manifest, command)].push_back(grant);
}

bool grant_matches(const CommandGrant& grant, const CallOrigin& origin) {
  // Remote content gets nothing: no grant of this program names a remote origin.
  if (grant.context != ExecutionContext::local || origin.frame != ExecutionContext::local) return false;
  // Window patterns are tried before webview patterns, and either one matching is enough.
  for (const auto& pattern : grant.windows) {
    if (pattern.matches(origin.window_label)) return true;
  }
  for (const auto& pattern : grant.webviews) {
    if (pattern.matches(origin.webview_label)) return true;
  }
  return false;
}

}  // namespace

bool LabelPattern::matches(std::string_view label) const {
  return framework::glob_match(source_, label);
}

const Permission* AccessControlTable::permission(std::string_view manifest,
                                                 std::string_view identifier) const {
  const auto m = manifests.find(manifest);
  if (m == manifests.end()) return nullptr;
  const auto p = m->second.permissions.find(identifier);
  return p == m->second.permissions.end() ? nullptr : &p->second;
}

const CommandScope* AccessControlTable::scope_of(const CommandGrant& grant) const {
  // Returns nullptr for a grant without a scope and for an id with no registered scope.
  if (!grant.scope_id) return nullptr;
  const auto it = command_scopes.find(*grant.scope_id);
  return it == command_scopes.end() ? nullptr : &it->second;
}

std::string command_key(std::string_view manifest, std::string_view command) {
  // For example, ("core:window", "close") gives "plugin:window|close", and ("opener", "open_url")
  // gives "plugin:opener|open_url"; the program's own commands stay bare.
  if (manifest == kAppManifest) return std::string(command);
  if (manifest.starts_with("core:")) manifest.remove_prefix(5);
  constexpr std::string_view kPlugin = "plugin:";
  std::string key;
  key.reserve(kPlugin.size() + manifest.size() + 1 + command.size());
  key.append(kPlugin).append(manifest).append(1, '|').append(command);
  return key;
}

AccessControlTable build_access_control_table() {
  AccessControlTable table;
  table.manifests.emplace(std::string(kAppManifest), build_app_manifest());
  // merge moves no entry whose manifest name is already taken, so the program's own manifest wins
  // over a facility manifest with the same name.
  table.manifests.merge(build_facility_manifests());

  for (const Capability& capability : kCapabilities) {
    std::vector<ResolvedPermission> resolved;
    for (const CommandInfo& command : kCommands) {
      // Only commands whose window bits overlap this capability's bit are granted, each through
      // the permission permission_identifier makes from "allow-" and the command's name.
      if ((command.windows & capability.own_commands) == 0) continue;
      resolve(table, kAppManifest, permission_identifier("allow-", command.name), resolved);
    }
    // Grants for the program's own commands carry no scope.
    for (const ResolvedPermission& r : resolved) add_grants(table, capability, r, std::nullopt);

    for (const CapabilityGrant& grant : capability.facility_grants) {
      std::vector<ResolvedPermission> from_grant;
      resolve(table, grant.manifest, grant.reference, from_grant);
      for (const ResolvedPermission& r : from_grant) add_grants(table, capability, r, grant.scope_id);
    }
  }

  CommandScope open_url_scope;
  open_url_scope.allow = {{{"url", "https://*"}}, {{"url", "mailto:*"}}};
  table.command_scopes.emplace(kOpenUrlScopeId, std::move(open_url_scope));
  // Every registered scope gets an empty cache entry, one per scope id.
  for (const auto& [id, scope] : table.command_scopes) table.scope_state_cache.emplace(id, ScopeStateCache{});
  return table;
}

std::expected<const CommandGrant*, std::string> check_command(const AccessControlTable& table,
                                                              std::string_view key,
                                                              const CallOrigin& origin) {
  // Denial and absence give the same message, so the caller cannot tell them apart.
  auto refusal = [&] { return std::unexpected(fmt::format("Command {} not allowed by ACL", key)); };
  // Denials are checked first: a matching denial wins over any allowed grant for the same key.
  if (const auto denied = table.denied_commands.find(key); denied != table.denied_commands.end()) {
    for (const auto& grant : denied->second) {
      if (grant_matches(grant, origin)) return refusal();
    }
  }
  const auto allowed = table.allowed_commands.find(key);
  if (allowed == table.allowed_commands.end()) return refusal();
  for (const auto& grant : allowed->second) {
    // The returned pointer points into the table, so it stays valid only while the table lives and
    // its entry for this key is not changed.
    if (grant_matches(grant, origin)) return &grant;
  }
  return refusal();
}

}  // namespace quorvel::context
