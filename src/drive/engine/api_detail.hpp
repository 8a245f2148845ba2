#pragma once

// Lookups inside reply bodies shared by the operations; not for use outside the client.

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "src/drive/engine/api.hpp"

namespace quorvel::drive::detail {

// The first of `keys` present in the body's top-level object (its first element when `first_element`),
// decoded as a RemoteNode; none when no key holds a value or the body is not JSON.
DriveResult<std::optional<RemoteNode>> decode_node_at(std::string_view body,
                                                      std::initializer_list<std::string_view> keys,
                                                      bool first_element);
// A top-level string of the body.
std::optional<std::string> text_member(std::string_view body, std::string_view key);

}  // namespace quorvel::drive::detail
