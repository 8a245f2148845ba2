#pragma once

// A world for the fake service to show the program in, and a script the service plays in it: read from one
// JSON file (scripts/demo-service.json), so that `make run` and its test play the same session.
//
//   {"world": {...}, "steps": [...]}
//
// The world: "notifications" (records added to the seeded user's inbox, as given), "drive" ({"table",
// "root": a root record, "folders": service paths, "files": service path -> text}), "release" ({"channel",
// "version"}: published on the update host, signed with the host's key).
//
// The steps, played in order on a thread of their own, each leaving one log line:
//   {"wait_socket": n, "timeout_ms": t}     waits until n event-stream connections were accepted
//   {"push": {item}}                         adds the record to the inbox and sends "notification.created"
//                                            with it on the newest connection
//   {"wait_request": "/path", "timeout_ms": t}   waits until a request for the path (a prefix when it ends
//                                            with "*") has come
// A step that times out logs a warning and the script goes on.
//
// Log lines use the target "quorvel_fake_service::demo".

#include <atomic>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "fake_service/fake_service.hpp"
#include "fake_service/notifications.hpp"
#include "fake_service/update_host.hpp"

namespace quorvel::fake {

inline constexpr std::string_view kDemoUser = "ada@example.com";

// Reads a script file; an error text for a file that cannot be read or is not a script.
std::expected<nlohmann::json, std::string> demo_script_read(const std::filesystem::path& file);

class DemoWorld {
 public:
  // Seeds `service` with the script's world; `host` publishes its release. Both must outlive this object.
  DemoWorld(FakeService& service, UpdateHost& host, const nlohmann::json& script);
  // Stops the steps (a wait ends at once).
  ~DemoWorld();
  DemoWorld(const DemoWorld&) = delete;
  DemoWorld& operator=(const DemoWorld&) = delete;

  // Starts playing the steps; returns at once.
  void play();
  // Whether the steps have all been played.
  bool done() const;
  Notifications& notifications() { return notifications_; }

 private:
  void seed(const nlohmann::json& world);
  void run_steps(const std::stop_token& stop);
  bool wait_until(const std::stop_token& stop, const nlohmann::json& step,
                  const std::function<bool()>& ready);

  FakeService& service_;
  UpdateHost& host_;
  Notifications notifications_;
  nlohmann::json steps_;
  std::atomic<bool> done_{false};
  std::jthread player_;
};

}  // namespace quorvel::fake
