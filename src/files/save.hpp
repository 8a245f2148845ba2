#pragma once

// Saves for the web UI, the Save dialog they share with downloads, the record of what this run wrote, and
// showing one of those files in its folder.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "framework/app.hpp"
#include "framework/bridge.hpp"
#include "src/commands/outcome.hpp"
#include "src/error.hpp"

namespace quorvel::files {

struct SavedFile {
  std::string path;  // the full path, invalid Unicode as U+FFFD
  std::string name;  // its last component, the same way; empty when it has none
};

// {"path", "name"}.
nlohmann::ordered_json saved_file_serialize(const SavedFile& file);

// Adds the path to FilesState and answers its SavedFile. Any thread.
SavedFile files_remember(const framework::App& app, const std::filesystem::path& path);

// The native Save dialog, without an owner window, proposing the name in the Downloads folder (no start
// folder when that cannot be had), without filters. The chosen path; none when the user cancelled or chose
// something that is not a local file path. Blocking; never on the main thread.
framework::Result<std::optional<std::filesystem::path>> files_save_dialog_blocking(const framework::App& app,
                                                                                   const std::string& name);
// Cleans the suggested name (files_clean_name) and runs the dialog on the blocking pool: the chosen path,
// none when cancelled, or "internal" "The Save dialog closed unexpectedly.".
boost::asio::awaitable<std::expected<std::optional<std::filesystem::path>, CommandError>> files_save_dialog(
    framework::App app, std::string suggested);

// The command "files_save": the raw request body, named by the request header "name".
boost::asio::awaitable<commands::Outcome> files_save(framework::Invocation& call);
// The command "files_reveal" {"path"}: shows a file this run wrote selected in its folder. Main thread.
commands::Outcome files_reveal(framework::Invocation& call);

}  // namespace quorvel::files
