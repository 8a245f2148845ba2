#pragma once

// Names of conflict copies: "plan (conflict DESK01 2026-03-05).txt", then with a counter from 2.

#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "src/drive/engine/store.hpp"

namespace quorvel::drive {

struct ConflictLabel {
  std::string computer_name;  // the computer's DNS host name; empty when it cannot be read
  std::string date;           // today's local date, "%Y-%m-%d"
};

// Whether something exists at a relative path in the Drive folder.
using LocalExists = std::function<bool(std::string_view rel)>;

// A free path for a conflict copy of `rel`: nothing there on disk and no stored node at it. Fails with
// "no free conflict name for {}" after 999 candidates, or "state store: {}".
std::expected<std::string, std::string> drive_sync_conflict_name(DriveStore& store, const LocalExists& exists,
                                                                 const ConflictLabel& label,
                                                                 std::string_view rel);

}  // namespace quorvel::drive
