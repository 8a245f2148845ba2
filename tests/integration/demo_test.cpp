// The session `make run` shows, played headless in this process with the program's own start-up: the fake
// service seeded and scripted by scripts/demo-service.json, the program on the emulated system with its
// profile in a temporary folder, a page script that signs in, sees the pushed notifications' toasts,
// approves, checks for an update, signs out and quits from the tray. The log must tell the story.

#include <gmock/gmock.h>
#include <stdlib.h>

#include <algorithm>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "base/log.hpp"
#include "fake_service/demo_world.hpp"
#include "fake_service/drive.hpp"
#include "fake_service/fake_service.hpp"
#include "fake_service/update_host.hpp"
#include "platform/emulated/emulated_platform.hpp"
#include "platform/temp_dir.hpp"
#include "src/app_handle.hpp"
#include "src/http.hpp"
#include "src/lifecycle/clock_watch.hpp"
#include "src/lifecycle/lifecycle.hpp"
#include "src/os.hpp"
#include "src/startup/run.hpp"
#include "src/updater/updater_state.hpp"

namespace quorvel::testing {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;

// The demo's page script without its pauses for the reader: the user's new file is written as soon as the
// folder shows, inside a folder the program has just made.
constexpr const char* kPage = R"([
  {"call": "app_ready"},
  {"call": "notifications_enable"},
  {"call": "auth_sign_in"},
  {"wait_event": "quorvel://signed-in", "timeout_ms": 30000},
  {"wait_event": "quorvel://notification", "timeout_ms": 30000},
  {"wait_event": "quorvel://notification", "timeout_ms": 30000},
  {"wait_event": "quorvel://notification", "timeout_ms": 30000},
  {"user": "see_toast", "title": "Grace Hopper", "timeout_ms": 30000},
  {"user": "see_toast", "title": "Design review starts in 5 minutes", "timeout_ms": 30000},
  {"user": "click_toast", "title": "Expense report: team offsite", "button": "Approve", "timeout_ms": 30000},
  {"user": "see_toast", "title": "Approved", "timeout_ms": 30000},
  {"tray": "quorvel", "tooltip": "Quorvel — 5 unread", "timeout_ms": 30000},
  {"call": "updater_check"},
  {"call": "drive_enable"},
  {"user": "list_folder", "path": "Quorvel Drive", "at_least": 8, "timeout_ms": 30000},
  {"user": "read_file", "path": "Quorvel Drive/My Drive/Reports/q3-summary.txt"},
  {"user": "write_file", "path": "Quorvel Drive/My Drive/Notes from the demo.txt", "text": "Written during the demo.\n"},
  {"user": "see_synced", "path": "Quorvel Drive/My Drive/Notes from the demo.txt", "timeout_ms": 30000},
  {"user": "write_file", "path": "Quorvel Drive/My Drive/Draft.txt", "text": "Not sent yet.\n"},
  {"call": "drive_disable"},
  {"call": "auth_sign_out"},
  {"wait_event": "quorvel://signed-out", "timeout_ms": 30000},
  {"tray": "quorvel", "choose": "tray.quit"}
])";

// Sets an environment variable for the life of the object.
class ScopedVariable {
 public:
  ScopedVariable(const char* name, const std::string& value) : name_(name) {
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedVariable() { ::unsetenv(name_); }

 private:
  const char* name_;
};

// The process-wide pieces the setup step starts (the clock watch, the kept application handle) are let go
// when the test ends, so that no later test of this binary meets them.
struct SetupStatics {
  ~SetupStatics() {
    lifecycle::lifecycle_thread_stop_for_tests();
    app_handle_global_forget_for_tests();
    lifecycle::lifecycle_forget_for_tests();
  }
};

std::vector<std::string> lines_of(const log::Capture& capture, std::string_view target) {
  return capture.messages(target);
}

std::size_t count_prefix(const fake::FakeService& service, std::string_view prefix) {
  std::size_t n = 0;
  for (const auto& request : service.requests())
    if (request.path.starts_with(prefix)) ++n;
  return n;
}

bool has_line(const std::vector<std::string>& lines, std::string_view text) {
  return std::any_of(lines.begin(), lines.end(),
                     [&](const std::string& line) { return line.find(text) != std::string::npos; });
}

TEST(Demo, TheProgramsLifeAgainstTheServiceTellsItsStory) {
  platform::emulated::TempDir root;
  // The program's temporary files (the update's installer, made as it quits) stay in the test's folder.
  std::filesystem::create_directories(root.path() / "tmp");
  ScopedVariable temp_variable("TMPDIR", (root.path() / "tmp").string());
  fake::FakeService service;
  fake::UpdateHost host{service};
  auto script = fake::demo_script_read(QUORVEL_DEMO_SERVICE_SCRIPT);
  ASSERT_TRUE(script) << script.error();
  fake::DemoWorld world{service, host, *script};

  const auto page = root.path() / "page.json";
  std::ofstream(page) << kPage;
  ScopedVariable page_variable("QUORVEL_EMULATED_PAGE", page.string());
  // The single-instance socket and lock go to the test's folder, away from a program the developer runs.
  ScopedVariable runtime_variable("XDG_RUNTIME_DIR", (root.path() / "run").string());

  auto system = platform::emulated::EmulatedPlatform::create({.folders_root = root.path()}).value();
  ASSERT_TRUE(system->registry().seed_from_json(fmt::format(
      R"({{"HKEY_LOCAL_MACHINE": {{"SOFTWARE\\Policies\\Quorvel\\Desktop": {{
           "ApiBaseUrl": {{"type": "REG_SZ", "data": "{0}"}},
           "WsBaseUrl": {{"type": "REG_SZ", "data": "wss://127.0.0.1:{1}"}}}}}}}})",
      service.https_url(), service.https_port())));
  ScopedOs os{system->platform()};
  // Whatever clients the program sets up serve only while this test runs.
  HttpClient api{http_api_client_settings()};
  HttpClient transfer{http_transfer_client_settings()};
  ScopedHttpClients clients{api, transfer};

  log::Capture capture;
  world.play();
  startup::ProgramOptions options;
  options.world = {service.ca_file(), true};
  options.choose_web_views = false;
  options.adjust_config = [&](framework::Config& config) {
    config.plugins["updater"]["pubkey"] = host.public_key_base64();
  };
  SetupStatics setup_statics;
  auto app = startup::program_build({"quorvel-desktop"}, *system, options);
  ASSERT_TRUE(app) << app.error();
  app->state<updater::UpdaterState>().update_host = host.host();
  EXPECT_EQ(app->run_return(startup::program_run_event), 0);

  const auto page_lines = lines_of(capture, "quorvel_framework::page");
  const auto service_lines = lines_of(capture, "quorvel_fake_service::demo");
  EXPECT_TRUE(capture.contains(log::Level::info, "quorvel_desktop_lib::auth", "signed in (grant g-1)"));
  EXPECT_THAT(service_lines, Contains("service: event stream connected (1 connection)"));
  EXPECT_THAT(
      page_lines,
      Contains(HasSubstr("user: sees the toast \"Grace Hopper\" saying \"Are we still on for the review at "
                         "3?\" with buttons Reply")));
  EXPECT_THAT(page_lines,
              Contains("user: sees the toast \"Design review starts in 5 minutes\" with buttons Snooze"));
  EXPECT_THAT(page_lines, Contains("user: clicked Approve on the toast \"Expense report: team offsite\""));
  EXPECT_THAT(page_lines, Contains("user: sees the toast \"Approved\" with no buttons"));
  EXPECT_EQ(service.count("/notifications/n-103/actions/approve"), 1u);
  EXPECT_THAT(service_lines,
              Contains("service: received POST /notifications/n-103/actions/approve (20 bytes)"));
  // Two unread in the inbox before, three pushed.
  EXPECT_TRUE(capture.contains(log::Level::info, "quorvel_desktop_lib::tray",
                               "tray tooltip set to Quorvel — 5 unread"));
  EXPECT_THAT(page_lines, Contains("user: the tray icon reads \"Quorvel — 5 unread\""));
  EXPECT_TRUE(capture.contains(log::Level::info, "quorvel_desktop_lib::updater", "update 1.1.0 downloaded"));
  EXPECT_TRUE(has_line(
      page_lines,
      R"(updater_check answered {"available":true,"disabled":false,"forced":false,"version":"1.1.0"})"));
  // Drive: the seeded tree as placeholders, one read fetched, one new file uploaded, one unsynced file kept.
  EXPECT_THAT(page_lines,
              Contains("user: Quorvel Drive holds 8 items: My Drive, My Drive/Projects, "
                       "My Drive/Projects/Apollo, My Drive/Projects/Apollo/plan.md, My Drive/Reports, "
                       "My Drive/Reports/q3-summary.txt, My Drive/Reports/q4-forecast.txt, "
                       "My Drive/Welcome.txt"));
  EXPECT_THAT(page_lines, Contains("user: read Quorvel Drive/My Drive/Reports/q3-summary.txt (40 bytes): "
                                   "\"Q3: revenue up 12%, churn down to 2.1%.\""));
  EXPECT_EQ(count_prefix(service, "/drive-transfers/get/"), 1u);
  EXPECT_EQ(count_prefix(service, "/drive-transfers/put/"), 1u);
  EXPECT_THAT(service_lines, Contains(HasSubstr("service: received PUT /drive-transfers/put/")));
  EXPECT_EQ(service.drive().content("t-demo",
                                    service.drive().id_at("t-demo", "/Notes from the demo.txt").value_or("")),
            "Written during the demo.\n");
  EXPECT_THAT(page_lines, Contains("user: Quorvel Drive/My Drive/Notes from the demo.txt shows as in sync"));
  EXPECT_TRUE(
      has_line(capture.messages("quorvel_desktop_lib::drive::windows"), "drive: kept an unsynced file in "));
  EXPECT_TRUE(capture.contains(log::Level::info, "quorvel_desktop_lib::auth", "signed out (USER_SIGN_OUT)"));
  EXPECT_THAT(page_lines, Contains("user: chose tray.quit in the tray menu"));
  // No token of the service's reached a log line.
  const std::regex token(R"(\b(at|rt)-[A-Za-z0-9_-]{8,})");
  for (const auto& record : capture.records())
    EXPECT_FALSE(std::regex_search(record.message, token)) << record.message;
}

}  // namespace
}  // namespace quorvel::testing
