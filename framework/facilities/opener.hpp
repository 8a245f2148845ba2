#pragma once

// The opener: hands URLs and files to the system's default handlers, and shows a file in its folder. Pages
// reach it through "plugin:opener|open_url", allowed only for URLs the call's scope admits; it also puts a
// link handler into every page that sends every click on an http, https, mailto or tel link to that command
// instead of following the link.
//
// Here the system is emulated: every request is recorded and logged (without the URL's query and fragment,
// which may carry codes), and nothing is launched.

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "framework/facility.hpp"
#include "framework/glob.hpp"
#include "platform/emulated/emulated_browser.hpp"

namespace quorvel::framework {

class OpenerBackend {
 public:
  virtual ~OpenerBackend() = default;
  // `with`: a particular program to open it with; none: the system's default handler. Any thread.
  virtual Result<void> open(const std::string& target, const std::optional<std::string>& with) = 0;
  virtual Result<void> reveal(const std::string& path) = 0;
};

struct OpenRequest {
  enum class Kind { open, reveal };
  Kind kind = Kind::open;
  std::string target;
  std::optional<std::string> with;
  bool operator==(const OpenRequest&) const = default;
};

class EmulatedOpener final : public OpenerBackend {
 public:
  Result<void> open(const std::string& target, const std::optional<std::string>& with) override;
  Result<void> reveal(const std::string& path) override;
  std::vector<OpenRequest> requests() const;
  // The next `times` requests fail.
  void fail_next(int times = 1);
  // From now on an http or https URL that is opened is also visited by `browser` (none: only recorded).
  void set_browser(std::shared_ptr<platform::emulated::EmulatedBrowser> browser);

 private:
  Result<void> record(OpenRequest request);
  mutable std::mutex mutex_;
  std::vector<OpenRequest> requests_;
  int failures_ = 0;
  std::shared_ptr<platform::emulated::EmulatedBrowser> browser_;
};

class Opener final : public Facility {
 public:
  explicit Opener(std::shared_ptr<OpenerBackend> backend = std::make_shared<EmulatedOpener>());

  std::string_view name() const override { return "opener"; }
  std::vector<platform::InitScript> init_scripts() const override;
  bool invoke(const std::string& command, Invocation& call) override;

  // The program's own use: not limited by any scope. Any thread.
  Result<void> open_url(const std::string& url, const std::optional<std::string>& with = std::nullopt);
  Result<void> open_path(const std::string& path, const std::optional<std::string>& with = std::nullopt);
  Result<void> reveal_item_in_dir(const std::string& path);
  OpenerBackend& backend() { return *backend_; }

  // Whether a scope admits opening `url` (with a program `with`, which no entry names): no deny entry
  // matches and an allow entry's "url" pattern matches the whole URL ("*" stands for any run of characters).
  static bool scope_admits(const CommandScope& scope, const std::string& url,
                           const std::optional<std::string>& with);

 private:
  std::shared_ptr<OpenerBackend> backend_;
};

}  // namespace quorvel::framework
