#pragma once

// The clipboard's text, for the program and for pages ("plugin:clipboard-manager|read_text" and
// "write_text"). Here an in-memory emulation that can be told to fail.

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "framework/facility.hpp"

namespace quorvel::framework {

class ClipboardBackend {
 public:
  virtual ~ClipboardBackend() = default;
  // None when the clipboard holds no text. Any thread.
  virtual Result<std::optional<std::string>> read_text() = 0;
  virtual Result<void> write_text(const std::string& text) = 0;
};

class EmulatedClipboard final : public ClipboardBackend {
 public:
  Result<std::optional<std::string>> read_text() override;
  Result<void> write_text(const std::string& text) override;
  void fail_next(int times = 1);

 private:
  std::mutex mutex_;
  std::optional<std::string> text_;
  int failures_ = 0;
};

class Clipboard final : public Facility {
 public:
  explicit Clipboard(std::shared_ptr<ClipboardBackend> backend = std::make_shared<EmulatedClipboard>())
      : backend_(std::move(backend)) {}

  std::string_view name() const override { return "clipboard-manager"; }
  bool invoke(const std::string& command, Invocation& call) override;
  Result<std::optional<std::string>> read_text() { return backend_->read_text(); }
  Result<void> write_text(const std::string& text) { return backend_->write_text(text); }

 private:
  std::shared_ptr<ClipboardBackend> backend_;
};

}  // namespace quorvel::framework
