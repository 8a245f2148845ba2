/*
 * Runs the Save dialog on the blocking pool, writes saved bytes through files_write_replacing,
 * records each written path in FilesState, and lets files_reveal open Explorer only for a recorded
 * path. files_save proceeds from the name header to the cleaned name, then the dialog, the write,
 * remember, and finally the JSON answer. A cancelled dialog answers null and writes nothing.
 */
#include "src/files/save.hpp"

#include <array>

#include "base/text.hpp"
#include "framework/args.hpp"
#include "framework/facilities/dialogs.hpp"
#include "runtime/runtime.hpp"
#include "src/files/files_state.hpp"
#include "src/files/names.hpp"
#include "src/files/replace_file.hpp"
#include "src/os.hpp"

namespace quorvel::files {

namespace {

CommandError dialog_failed() {
  return command_error_new(error_code::kInternal, "The Save dialog closed unexpectedly.");
}

}  // namespace

nlohmann::ordered_json saved_file_serialize(const SavedFile& file) {
  nlohmann::ordered_json json;
  json["path"] = file.path;
  json["name"] = file.name;
  return json;
}

SavedFile files_remember(const framework::App& app, const std::filesystem::path& path) {
  // The path is stored under files_path_key, so files_reveal matches it whichever separators the
  // UI sends back.
  app.state<FilesState>().paths.lock()->insert(files_path_key(path.string()));
  return SavedFile{base::utf8_lossy(path.string()), base::utf8_lossy(path.filename().string())};
}

framework::Result<std::optional<std::filesystem::path>> files_save_dialog_blocking(const framework::App& app,
                                                                                   const std::string& name) {
  auto* dialogs = app.facility<framework::Dialogs>();
  if (!dialogs) return framework::fail("the dialogs facility isn't registered");
  framework::SaveDialogOptions options;
  auto downloads = os().known_folders.path(platform::KnownFolder::downloads);
  // Without a Downloads folder, only the bare name is proposed.
  options.default_path = downloads ? *downloads / name : std::filesystem::path(name);
  auto chosen = dialogs->save_file(options);
  // A dialog error is passed through unchanged.
  if (!chosen) return chosen;
  // A relative path, or one without a last component, is answered as if the user had cancelled.
  if (*chosen && (!(*chosen)->is_absolute() || !(*chosen)->has_filename()))
    return std::optional<std::filesystem::path>();
  return chosen;
}

boost::asio::awaitable<std::expected<std::optional<std::filesystem::path>, CommandError>> files_save_dialog(
    framework::App app, std::string suggested) {
  const std::string name = files_clean_name(suggested);
  // The lambda captures by reference. The coroutine stays suspended until the job ends, so app and
  // name outlive it.
  auto done = co_await app.runtime().spawn_blocking([&] { return files_save_dialog_blocking(app, name); });
  // A failed blocking job and a failed dialog both end as the same internal error.
  if (!done || !*done) co_return std::unexpected(dialog_failed());
  co_return std::move(**done);
}

boost::asio::awaitable<commands::Outcome> files_save(framework::Invocation& call) {
  // A JSON payload means the body did not arrive as raw file bytes.
  if (call.payload.is_json)
    co_return commands::refuse(error_code::kInternal, "The file to save didn't arrive.");
  auto chosen = co_await files_save_dialog(call.app, files_header_name(call.payload.header("name")));
  if (!chosen) co_return commands::refuse(std::move(chosen.error()));
  if (!*chosen) co_return commands::Answer(nullptr);
  const std::filesystem::path target = **chosen;
  auto written = co_await call.app.runtime().spawn_blocking(
      [&] { return files_write_replacing(target, call.payload.bytes); });
  // The outer failure means the blocking job itself did not complete; an I/O error inside it is
  // mapped by command_error_from_io on the next line.
  if (!written) co_return commands::refuse(error_code::kIo, "Quorvel couldn't read or write that file.");
  if (!*written) co_return commands::refuse(command_error_from_io(written->error()));
  // The path is recorded only after commit succeeded, so a failed write can never be revealed.
  co_return saved_file_serialize(files_remember(call.app, target));
}

commands::Outcome files_reveal(framework::Invocation& call) {
  auto path = framework::args::text(call, "path");
  if (!path) return commands::bad_args(path.error());
  // The text is normalized to the same key form that files_remember stored.
  const bool saved = call.app.state<FilesState>().paths.lock()->contains(files_path_key(*path));
  if (!saved) return commands::refuse(error_code::kNotAllowed, "That file can't be shown.");
  // Explorer receives "/select,<path>" as a single argument, which opens the folder with that file
  // selected.
  const std::array<std::string, 1> arguments{"/select," + *path};
  if (!os().shell.start_program("explorer", arguments))
    return commands::refuse(error_code::kInternal, "The folder couldn't be opened.");
  return commands::Answer(nullptr);
}

}  // namespace quorvel::files
