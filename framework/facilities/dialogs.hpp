#pragma once

// Native dialogs: the save dialog. It blocks until the user answers, so the program calls it from the
// blocking pool, never from the main thread.
//
// Here the user is emulated: a test sets how the next dialogs are answered; otherwise the environment
// variable QUORVEL_EMULATED_SAVE_DIALOG decides ("cancel" cancels, any other text is the chosen path), and
// without it the dialog accepts the suggested path.

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "framework/facility.hpp"

namespace quorvel::framework {

struct SaveDialogOptions {
  std::string title;
  std::filesystem::path default_path;  // the suggested folder and name
  // Name and extensions ("PDF document", {"pdf"}).
  std::vector<std::pair<std::string, std::vector<std::string>>> filters;
};

class DialogBackend {
 public:
  virtual ~DialogBackend() = default;
  // The chosen path, or none when the user cancelled. Blocks; any thread but the main thread.
  virtual Result<std::optional<std::filesystem::path>> save_file(const SaveDialogOptions& options) = 0;
};

class EmulatedDialogs final : public DialogBackend {
 public:
  using Answer = std::function<Result<std::optional<std::filesystem::path>>(const SaveDialogOptions&)>;

  Result<std::optional<std::filesystem::path>> save_file(const SaveDialogOptions& options) override;
  // How the user answers from now on.
  void answer_with(Answer answer);
  // Every dialog shown so far.
  std::vector<SaveDialogOptions> shown() const;

 private:
  mutable std::mutex mutex_;
  Answer answer_;
  std::vector<SaveDialogOptions> shown_;
};

class Dialogs final : public Facility {
 public:
  explicit Dialogs(std::shared_ptr<DialogBackend> backend = std::make_shared<EmulatedDialogs>())
      : backend_(std::move(backend)) {}

  std::string_view name() const override { return "dialog"; }
  Result<std::optional<std::filesystem::path>> save_file(const SaveDialogOptions& options) {
    return backend_->save_file(options);
  }
  DialogBackend& backend() { return *backend_; }

 private:
  std::shared_ptr<DialogBackend> backend_;
};

}  // namespace quorvel::framework
