#pragma once

// The permission manifests of the access-control table: the program's own "__app-acl__", made from the
// command list, and the manifests of the framework facilities that expose commands to web views.

#include <map>
#include <string>

#include "context/acl.hpp"

namespace quorvel::context {

// Identifier of a command's permission: `prefix` ("allow-" or "deny-") and the name with "_" written "-".
std::string permission_identifier(std::string_view prefix, std::string_view command);

// One allow- and one deny- permission for each command of the program; no default set.
PermissionManifest build_app_manifest();

// The 21 facility manifests, by name.
std::map<std::string, PermissionManifest, std::less<>> build_facility_manifests();

}  // namespace quorvel::context
