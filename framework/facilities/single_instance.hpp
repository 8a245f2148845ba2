#pragma once

// Single instance. The first process of a user takes a lock file and listens on a local socket beside it; a
// later process finds the lock taken, hands its command line and working folder to the first over the
// socket and exits (code 0) while the application is being built. The first process's handler hears each
// hand-over on the main thread.
//
// The socket's folder is private to the user (0700) and the first process talks only to peers of its own
// user; a hand-over is at most 1 MiB.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "framework/facility.hpp"

namespace quorvel::framework {

namespace detail {
class AppCore;
}

struct SingleInstanceSettings {
  // Where the lock and the socket live; empty: $XDG_RUNTIME_DIR, else a folder of the user's under the
  // temporary folder.
  std::filesystem::path folder;
  // A later process ends itself after the hand-over. Off (tests): building the application fails instead,
  // with the text "another instance is running".
  bool exit_when_second = true;
};

using SecondLaunchHandler =
    std::function<void(const App& app, const std::vector<std::string>& args, const std::string& cwd)>;

class SingleInstance final : public Facility {
 public:
  explicit SingleInstance(SecondLaunchHandler handler, SingleInstanceSettings settings = {});
  ~SingleInstance() override;

  std::string_view name() const override { return "single-instance"; }
  Result<void> init(const App& app) override;
  void shutdown() override;

  // The socket this process listens on (empty in a later process).
  const std::filesystem::path& socket_path() const { return socket_path_; }

 private:
  Result<void> hand_over(const App& app, const std::filesystem::path& socket);
  void serve();
  void receive(int connection);

  SecondLaunchHandler handler_;
  SingleInstanceSettings settings_;
  std::weak_ptr<detail::AppCore> core_;
  std::filesystem::path socket_path_;
  int lock_fd_ = -1;
  int listen_fd_ = -1;
  int wake_fds_[2] = {-1, -1};
  std::thread server_;
};

}  // namespace quorvel::framework
