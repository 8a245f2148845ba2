// Downloads, saves and reveal against the fake service's transfer routes over TLS.

#include <sys/resource.h>

#include <csignal>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <stop_token>
#include <thread>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fake_service/fake_service.hpp"
#include "fake_service/transfers.hpp"
#include "framework/facilities/dialogs.hpp"
#include "framework/harness.hpp"
#include "integration/runtime_driver.hpp"
#include "platform/emulated/emulated_platform.hpp"
#include "platform/temp_dir.hpp"
#include "src/files/download.hpp"
#include "src/files/files_state.hpp"
#include "src/files/save.hpp"
#include "src/http.hpp"
#include "src/os.hpp"
#include "src/prefs/prefs_store.hpp"

namespace quorvel::testing {
namespace {

using fake::Behaviour;
using fake::Reply;
using fake::StoredFile;
using namespace std::chrono_literals;

std::string pattern(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>('a' + i % 26);
  return bytes;
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class Files : public ::testing::Test {
 protected:
  Files() {
    config::RuntimeConfig config;
    config.api_base_url = service.https_url();
    h.builder
        .manage(std::make_shared<ConfigState>(config, prefs::DesktopPrefs{}, folders.path() / "prefs.json"))
        .manage(files_state)
        .facility<framework::Dialogs>(dialogs)
        .runtime(std::make_unique<runtime::Runtime>(runtime::Runtime::Options{2, 8}));
    app = h.build();
    app.listen("quorvel://download-progress", [this](const framework::Event& e) {
      std::lock_guard lock(mutex);
      progress.push_back(e.payload_text.value_or(e.payload.dump()));
    });
    choose(folders.path() / "chosen.bin");
  }

  // How the user answers the Save dialog from now on.
  void choose(std::optional<std::filesystem::path> path) {
    dialogs->answer_with(
        [path](const framework::SaveDialogOptions&) { return framework::Result<decltype(path)>(path); });
  }

  // Calls a command body as the dispatcher would and answers its outcome's text: the JSON answer, or the
  // command error's JSON.
  template <class Body>
  std::string call(Body body, framework::Payload payload) {
    framework::Invocation invocation{
        "cmd", std::move(payload), "main", "", {}, framework::Reply("cmd", [](bool, std::string) {}), app};
    commands::Outcome outcome = [&] {
      if constexpr (std::is_invocable_r_v<commands::Outcome, Body, framework::Invocation&>) {
        return body(invocation);
      } else {
        return run_task(h, app, body(invocation));
      }
    }();
    if (outcome) return outcome->dump();
    return command_error_serialize(std::get<CommandError>(outcome.error())).dump();
  }
  std::string download(const std::string& url, const std::string& name = "report.pdf") {
    framework::Payload payload;
    payload.json = {{"url", url}, {"suggestedName", name}};
    return call(files::files_download_url, std::move(payload));
  }
  std::string save(std::string bytes, std::optional<std::string> name) {
    framework::Payload payload;
    payload.is_json = false;
    payload.bytes = std::move(bytes);
    if (name) payload.headers.emplace_back("name", *name);
    return call(files::files_save, std::move(payload));
  }
  std::string reveal(const std::string& path) {
    framework::Payload payload;
    payload.json = {{"path", path}};
    return call(files::files_reveal, std::move(payload));
  }
  std::string saved(const std::filesystem::path& path) {
    return files::saved_file_serialize(files::SavedFile{path.string(), path.filename().string()}).dump();
  }
  std::vector<std::string> progress_seen() {
    h.pump();
    std::lock_guard lock(mutex);
    return progress;
  }
  std::vector<std::string> folder_entries() {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folders.path()))
      names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  fake::FakeService service;
  fake::Transfers transfers{service};
  HttpClient api{[this] {
    auto settings = http_api_client_settings();
    settings.ca_file = service.ca_file();
    return settings;
  }()};
  ScopedHttpClients clients{api, api};
  platform::emulated::TempDir folders;
  platform::emulated::TempDir profile;
  std::unique_ptr<platform::emulated::EmulatedPlatform> emulated =
      platform::emulated::EmulatedPlatform::create({.folders_root = profile.path()}).value();
  ScopedOs os{emulated->platform()};
  std::shared_ptr<framework::EmulatedDialogs> dialogs = std::make_shared<framework::EmulatedDialogs>();
  std::shared_ptr<files::FilesState> files_state = std::make_shared<files::FilesState>();
  framework::testing::Harness h;
  framework::App app{nullptr};
  std::mutex mutex;
  std::vector<std::string> progress;
};

TEST_F(Files, ADownloadLandsWhereTheUserChose) {
  transfers.store("/files/report.pdf", StoredFile{pattern(102400)});
  const auto url = transfers.url("/files/report.pdf");
  const auto target = folders.path() / "chosen.bin";
  EXPECT_EQ(download(url, "exports/Q1: report?.pdf"), saved(target));
  EXPECT_EQ(read_file(target), pattern(102400));
  // One event for a file under 512 KiB.
  EXPECT_THAT(progress_seen(), ::testing::ElementsAre(R"({"url":")" + url +
                                                      R"(","received":102400,"total":102400,"done":true})"));
  auto shown = dialogs->shown();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].default_path,
            *emulated->known_folders().path(platform::KnownFolder::downloads) / "Q1_ report_.pdf");
  EXPECT_TRUE(shown[0].filters.empty());
  auto request = service.requests("/files/report.pdf").at(0);
  EXPECT_FALSE(request.header("authorization"));
  EXPECT_EQ(folder_entries(), (std::vector<std::string>{"chosen.bin"}));
  // Now it may be revealed, with either separator.
  std::string other = target.string();
  std::replace(other.begin(), other.end(), '/', '\\');
  EXPECT_EQ(reveal(other), "null");
  EXPECT_EQ(emulated->shell().reveals(), std::vector<std::string>{other});
}

TEST_F(Files, ProgressOfLargerDownloads) {
  const std::size_t size = 1572864;
  transfers.store("/files/exact.bin", StoredFile{pattern(size)});
  transfers.store("/files/unsized.bin", StoredFile{pattern(size), Reply::Length::none});
  for (const char* path : {"/files/exact.bin", "/files/unsized.bin"}) {
    SCOPED_TRACE(path);
    {
      std::lock_guard lock(mutex);
      progress.clear();
    }
    const auto url = transfers.url(path);
    EXPECT_EQ(download(url), saved(folders.path() / "chosen.bin"));
    EXPECT_EQ(read_file(folders.path() / "chosen.bin"), pattern(size));
    const std::string total = std::string(path) == "/files/exact.bin" ? "1572864" : "null";
    auto seen = progress_seen();
    ASSERT_GE(seen.size(), 2u);
    // Interim events at least 512 KiB apart, then the last with everything.
    uint64_t last = 0;
    for (std::size_t i = 0; i + 1 < seen.size(); ++i) {
      auto event = nlohmann::json::parse(seen[i]);
      EXPECT_EQ(event["total"].dump(), total);
      EXPECT_FALSE(event["done"].get<bool>());
      EXPECT_GE(event["received"].get<uint64_t>() - last, files::kProgressStep);
      last = event["received"].get<uint64_t>();
    }
    EXPECT_EQ(seen.back(),
              R"({"url":")" + url + R"(","received":1572864,"total":)" + total + R"(,"done":true})");
  }
}

TEST_F(Files, ACancelledDialogMakesNoRequest) {
  transfers.store("/files/a.bin", StoredFile{"abc"});
  choose(std::nullopt);
  EXPECT_EQ(download(transfers.url("/files/a.bin")), "null");
  EXPECT_EQ(save("abc", "a.txt"), "null");
  EXPECT_EQ(service.count("/files/a.bin"), 0u);
  EXPECT_TRUE(progress_seen().empty());
}

TEST_F(Files, RefusedAddresses) {
  const std::pair<std::string, const char*> cases[] = {
      {"not a url", "That download link isn't valid."},
      {"http://127.0.0.1/x", "That download link isn't from Quorvel."},
      {"https://localhost/x", "That download link isn't from Quorvel."},
      {"https://203.0.113.5/x", "That download link isn't from Quorvel."},
  };
  for (const auto& [url, message] : cases) {
    EXPECT_EQ(download(url), std::string(R"({"code":"not_allowed","message":")") + message + R"("})") << url;
  }
  EXPECT_TRUE(dialogs->shown().empty());
  EXPECT_TRUE(service.requests().empty());
}

TEST_F(Files, FailuresLeaveAnEarlierFileAsItWas) {
  const auto target = folders.path() / "chosen.bin";
  std::ofstream(target) << "earlier";
  transfers.store("/files/big.bin", StoredFile{pattern(300000)});
  transfers.store("/files/short.bin", StoredFile{pattern(1000), Reply::Length::declared, 5000});
  const std::string stopped = R"({"code":"download","message":"The download stopped. Try again."})";
  struct Case {
    std::string url;
    std::optional<Behaviour> behaviour;
    std::string answer;
  };
  const Case cases[] = {
      {transfers.url("/files/missing.bin"), std::nullopt,
       R"({"code":"download","message":"That file couldn't be downloaded. Try again."})"},
      {transfers.url("/files/big.bin"), Behaviour::drop_mid_body(100000), stopped},
      {transfers.url("/files/short.bin"), std::nullopt, stopped},
      {transfers.url("/files/big.bin"), Behaviour::drop(),
       R"({"code":"offline","message":"We couldn't reach Quorvel. Check your connection and try again."})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    if (c.behaviour) service.behave("/files/big.bin", *c.behaviour, 1);
    EXPECT_EQ(download(c.url), c.answer);
    EXPECT_EQ(read_file(target), "earlier");
    EXPECT_EQ(folder_entries(), (std::vector<std::string>{"chosen.bin"}));
  }
  // Nothing was remembered.
  EXPECT_EQ(reveal(target.string()), R"({"code":"not_allowed","message":"That file can't be shown."})");
}

TEST_F(Files, AStalledDownloadEndsOnceItIsStopped) {
  // The command's task passes its blocking job's stop token: an abort or the runtime's end stops it.
  const auto target = folders.path() / "chosen.bin";
  std::ofstream(target) << "earlier";
  transfers.store("/files/big.bin", StoredFile{pattern(1000)});
  service.behave("/files/big.bin", Behaviour::stall());
  const auto url = base::Url::parse(transfers.url("/files/big.bin")).value();
  std::stop_source stop;
  auto download = std::async(std::launch::async, [&] {
    return files::files_download_blocking(
        api, url, files::files_download_hosts("127.0.0.1"), target, [](const files::DownloadProgress&) {},
        stop.get_token());
  });
  const auto started = std::chrono::steady_clock::now();
  while (service.count("/files/big.bin") == 0 && std::chrono::steady_clock::now() - started < 10s)
    std::this_thread::yield();
  stop.request_stop();
  ASSERT_EQ(download.wait_for(10s), std::future_status::ready) << "the download waited for its own limit";
  EXPECT_FALSE(download.get());
  EXPECT_EQ(read_file(target), "earlier");
  EXPECT_EQ(folder_entries(), (std::vector<std::string>{"chosen.bin"}));
}

TEST_F(Files, AnUnreachableHost) {
  // The API host on a port where nothing listens.
  std::string url;
  {
    fake::FakeService gone;
    url = gone.https_url() + "/files/a.bin";
  }
  EXPECT_EQ(
      download(url),
      R"({"code":"offline","message":"We couldn't reach Quorvel. Check your connection and try again."})");
}

TEST_F(Files, Redirects) {
  transfers.store("/files/final.bin", StoredFile{"final bytes"});
  service.route("/go/relative", [](const fake::Request&) { return Reply::redirect("/files/final.bin"); });
  service.route("/go/absolute", [this](const fake::Request&) {
    return Reply::redirect(transfers.url("/files/final.bin"), 307);
  });
  service.route("/go/plain", [this](const fake::Request&) {
    return Reply::redirect(service.http_url() + "/files/final.bin");
  });
  service.route("/go/elsewhere", [this](const fake::Request&) {
    return Reply::redirect(fmt::format("https://localhost:{}/files/final.bin", service.https_port()));
  });
  service.route_prefix("/loop/", [](const fake::Request& r) {
    const int n = std::stoi(r.path.substr(6));
    return Reply::redirect(n == 0 ? "/files/final.bin" : "/loop/" + std::to_string(n - 1));
  });
  const auto target = folders.path() / "chosen.bin";
  for (const char* path : {"/go/relative", "/go/absolute", "/loop/9"}) {
    std::filesystem::remove(target);
    EXPECT_EQ(download(service.https_url() + path), saved(target)) << path;
    EXPECT_EQ(read_file(target), "final bytes");
  }
  std::filesystem::remove(target);
  const std::string refused = R"({"code":"not_allowed","message":"That download link isn't from Quorvel."})";
  for (const char* path : {"/go/plain", "/go/elsewhere", "/loop/10"}) {
    EXPECT_EQ(download(service.https_url() + path), refused) << path;
    EXPECT_FALSE(std::filesystem::exists(target));
  }
  EXPECT_EQ(service.count("/files/final.bin"), 3u);
}

TEST_F(Files, AFileThatCannotBeWritten) {
  transfers.store("/files/a.bin", StoredFile{"abc"});
  choose(folders.path() / "no such folder" / "a.bin");
  const std::string io = R"({"code":"io","message":"Quorvel couldn't read or write that file."})";
  EXPECT_EQ(download(transfers.url("/files/a.bin")), io);
  EXPECT_EQ(save("abc", "a.bin"), io);
}

TEST_F(Files, SavesNameTheFileFromTheHeader) {
  const std::pair<std::optional<std::string>, std::string> names[] = {
      {"two%20words.txt", "two words.txt"},
      {"caf%E9.txt", "caf%E9.txt"},
      {std::nullopt, "download"},
  };
  const auto downloads = *emulated->known_folders().path(platform::KnownFolder::downloads);
  for (const auto& [header, proposed] : names) {
    EXPECT_EQ(save("hello", header), saved(folders.path() / "chosen.bin"));
    EXPECT_EQ(dialogs->shown().back().default_path, downloads / proposed);
  }
  EXPECT_EQ(read_file(folders.path() / "chosen.bin"), "hello");

  framework::Payload json_body;
  json_body.json = {{"bytes", "hello"}};
  EXPECT_EQ(call(files::files_save, json_body),
            R"({"code":"internal","message":"The file to save didn't arrive."})");
}

TEST_F(Files, AWriteThatFailsMidwayKeepsTheEarlierFile) {
  const auto target = folders.path() / "chosen.bin";
  transfers.store("/files/big.bin", StoredFile{pattern(200000)});
  const std::pair<const char*, std::function<std::string()>> writes[] = {
      {"save", [&] { return save(pattern(200000), "big.bin"); }},
      {"download", [&] { return download(transfers.url("/files/big.bin")); }},
  };
  for (const auto& [name, write] : writes) {
    SCOPED_TRACE(name);
    std::ofstream(target) << "earlier";
    // The system refuses to let this process grow a file past 64 KiB.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit before{};
    getrlimit(RLIMIT_FSIZE, &before);
    rlimit small = before;
    small.rlim_cur = 64 * 1024;
    setrlimit(RLIMIT_FSIZE, &small);
    const std::string answer = write();
    setrlimit(RLIMIT_FSIZE, &before);
    EXPECT_EQ(answer, R"({"code":"io","message":"Quorvel couldn't read or write that file."})");
    EXPECT_EQ(read_file(target), "earlier");
    EXPECT_EQ(folder_entries(), (std::vector<std::string>{"chosen.bin"}));
  }
}

TEST_F(Files, RevealOnlyWhatThisRunWrote) {
  const auto target = folders.path() / "chosen.bin";
  std::ofstream(target) << "exists";
  EXPECT_EQ(reveal(target.string()), R"({"code":"not_allowed","message":"That file can't be shown."})");
  EXPECT_EQ(save("x", "x.txt"), saved(target));
  std::string upper = target.string();
  upper.replace(upper.size() - 10, 6, "CHOSEN");
  EXPECT_EQ(reveal(upper), R"({"code":"not_allowed","message":"That file can't be shown."})");
  emulated->shell().failures().fail("shell.start_program",
                                    {platform::PlatformErrorCode::not_found, "no explorer", 2}, {.times = 1});
  EXPECT_EQ(reveal(target.string()), R"({"code":"internal","message":"The folder couldn't be opened."})");
  EXPECT_EQ(reveal(target.string()), "null");
  EXPECT_EQ(emulated->shell().started().back().arguments,
            std::vector<std::string>{"/select," + target.string()});
}

}  // namespace
}  // namespace quorvel::testing
