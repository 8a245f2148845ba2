/*
 * The emulated save dialog records the options of every dialog shown. It then answers with the
 * test's Answer when one is set, else from QUORVEL_EMULATED_SAVE_DIALOG, else with the suggested
 * path.
 */
#include "framework/facilities/dialogs.hpp"

#include <cstdlib>

namespace quorvel::framework {

Result<std::optional<std::filesystem::path>> EmulatedDialogs::save_file(const SaveDialogOptions& options) {
  Answer answer;
  {
    // The answer is copied under the lock and called outside it, so it may itself call shown() or
    // answer_with().
    std::lock_guard held(mutex_);
    shown_.push_back(options);
    answer = answer_;
  }
  if (answer) return answer(options);
  if (const char* chosen = std::getenv("QUORVEL_EMULATED_SAVE_DIALOG"); chosen && *chosen) {
    if (std::string_view(chosen) == "cancel") return std::optional<std::filesystem::path>();
    return std::optional<std::filesystem::path>(chosen);
  }
  // The suggested path is returned even when empty: an empty path, not a cancel.
  return std::optional<std::filesystem::path>(options.default_path);
}

void EmulatedDialogs::answer_with(Answer answer) {
  std::lock_guard held(mutex_);
  answer_ = std::move(answer);
}

std::vector<SaveDialogOptions> EmulatedDialogs::shown() const {
  std::lock_guard held(mutex_);
  return shown_;
}

}  // namespace quorvel::framework
