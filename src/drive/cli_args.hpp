#pragma once

// The Drive switches of the command line: "--drive-view <path>" and "--drive-share <path>" open the item's
// page of the web application in the browser (the file explorer's menu starts the program with them).

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "framework/app.hpp"
#include "src/drive/drive_state.hpp"

namespace quorvel::drive {

struct DriveSwitch {
  // The address to open; none when the switch came without a path.
  std::optional<std::string> address;
  // The item was not found in the store: the address is the Drive start page.
  bool item_missing = false;
};

// The first "--drive-view" or "--drive-share" and what it opens; none when neither is there. `lookup` finds
// the item of a path.
std::optional<DriveSwitch> drive_cli_switch(
    std::span<const std::string> args, std::string_view web_base_url,
    const std::function<std::optional<DriveItemIds>(std::string_view)>& lookup);

// Opens what a Drive switch asks for. True when one was present (then the caller shows no window). Runs on
// its caller's thread; waits for a Drive start in progress.
bool drive_handle_cli_args(const framework::App& app, std::span<const std::string> args);

}  // namespace quorvel::drive
