/*
 * Finds the first Drive switch on a command line, builds the web address it opens from the item
 * that the running Drive knows for the path, and opens that address in the browser.
 */
#include "src/drive/cli_args.hpp"

#include <fmt/format.h>

#include "base/log.hpp"
#include "base/url.hpp"
#include "src/prefs/prefs_store.hpp"
#include "src/security/external.hpp"

namespace quorvel::drive {

namespace {
constexpr std::string_view kTarget = "quorvel_desktop_lib::drive";
}  // namespace

std::optional<DriveSwitch> drive_cli_switch(
    std::span<const std::string> args, std::string_view web_base_url,
    const std::function<std::optional<DriveItemIds>(std::string_view)>& lookup) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    const bool view = args[i] == "--drive-view";
    if (!view && args[i] != "--drive-share") continue;
    // A switch given as the last argument has no path. The result is still present, so the caller
    // shows no window, but there is nothing to open.
    if (i + 1 == args.size()) return DriveSwitch{};
    if (auto item = lookup(args[i + 1]))
      return DriveSwitch{
          // With table "t" and node "n", a share switch gives
          // "{base}/quorveldb/drive/t/~file/n?share=1", and a view switch gives the same address
          // without the query.
          fmt::format("{}/quorveldb/drive/{}/~file/{}{}", web_base_url, base::percent_encode(item->table_id),
                      base::percent_encode(item->node_id), view ? "" : "?share=1"),
          false};
    return DriveSwitch{fmt::format("{}/quorveldb/drive", web_base_url), true};
  }
  return std::nullopt;
}

bool drive_handle_cli_args(const framework::App& app, std::span<const std::string> args) {
  auto no_item = [](std::string_view) { return std::optional<DriveItemIds>(); };
  // This first pass uses no base and no lookup and only asks whether a switch is there. A launch
  // without one therefore never reads Drive's state or waits on a start in progress.
  if (!drive_cli_switch(args, "", no_item)) return false;
  auto& holder = app.state<DriveStateHolder>();
  auto config = config_snapshot(app.state<ConfigState>());
  auto found = drive_cli_switch(args, config.web_base_url,
                                [&](std::string_view path) { return holder.platform->item_for_path(path); });
  if (!found) return false;
  if (!found->address) return true;
  if (found->item_missing) log::info(kTarget, "drive: that item hasn't synced yet; opening Drive");
  if (auto opened = security::open_in_browser(app, *found->address); !opened)
    log::warn(kTarget, "drive: couldn't open the browser: {}", opened.error().message);
  return true;
}

}  // namespace quorvel::drive
