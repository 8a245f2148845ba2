// The updater facility against a fetch that plays the download host.

#include "framework/facilities/updater.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>

#include "base/crypto.hpp"
#include "harness.hpp"
#include "platform/emulated/emulated_installer.hpp"
#include "platform/temp_dir.hpp"
#include "support/minisign_signer.hpp"

namespace quorvel::framework::testing {
namespace {

using platform::emulated::TempDir;
using quorvel::testing::MinisignSigner;

constexpr const char* kEndpoint = "https://download.example/desktop/stable/latest.json";
constexpr const char* kInstallerUrl = "https://download.example/installers/1.2.0.exe";

// Fixture that plays the download host: the fetch made in build() answers from replies and records
// each request in fetched. Harness h is declared last, so it is destroyed first and the
// application ends before the replies, installer and folder that its fetch and installs refer to.
class UpdaterTest : public ::testing::Test {
 protected:
  // Runs after every member is initialized, so signer and installer_bytes are ready; the manifest
  // starts at 1.2.0 with a valid signature over the installer.
  UpdaterTest() { publish("1.2.0", signer.signature_base64(installer_bytes)); }

  // Replaces the endpoint's reply with a manifest for version; rolloutPercent is an extra field
  // that later shows up unchanged in Update::raw_json.
  void publish(const std::string& version, const std::string& signature) {
    Json manifest = {{"version", version},
                     {"notes", "Fixes"},
                     {"pub_date", "2026-12-01T10:00:00Z"},
                     {"platforms", {{"windows-x86_64", {{"url", kInstallerUrl}, {"signature", signature}}}}},
                     {"rolloutPercent", 50}};
    replies[kEndpoint] = {200, manifest.dump()};
  }

  // The application reports version 1.0.5. An empty pubkey means the fixture signer's key, and
  // installers defaults to the fixture's temporary folder, where install writes its files.
  Updater& build(std::string pubkey = {}, std::optional<std::filesystem::path> installers = std::nullopt) {
    Config config;
    config.version = "1.0.5";
    config.plugins["updater"] = {{"endpoints", {kEndpoint}},
                                 {"pubkey", pubkey.empty() ? signer.public_key_base64() : pubkey},
                                 {"windows", {{"installMode", "passive"}}}};
    h.builder.facility<Updater>(
        [this](const UpdaterFetchRequest& request) -> std::expected<UpdaterFetchReply, std::string> {
          fetched.push_back(request);
          auto found = replies.find(request.url);
          // Any URL without a reply fails the fetch itself, unlike an HTTP error status, which
          // still counts as an answer.
          if (found == replies.end()) return std::unexpected(std::string("connection refused"));
          return found->second;
        },
        installer, installers.value_or(folder.path()));
    h.build(std::move(config));
    return *h.app->facility<Updater>();
  }

  std::vector<std::filesystem::path> files_in_folder() const {
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder.path()))
      files.push_back(entry.path());
    return files;
  }

  MinisignSigner signer;
  // 13 bytes of prefix plus 5000 filler bytes make a 5013-byte installer.
  const std::string installer_bytes = std::string("MZ installer ") + std::string(5000, 'x');
  // The installer URL is served from the start, so only the manifest ever needs publishing.
  std::map<std::string, UpdaterFetchReply> replies{{kInstallerUrl, {200, installer_bytes}}};
  std::vector<UpdaterFetchRequest> fetched;
  platform::emulated::EmulatedInstaller installer;
  TempDir folder;
  Harness h;
};

TEST_F(UpdaterTest, ChecksDownloadsAndInstallsANewerRelease) {
  Updater& updater = build();
  auto checker = updater.builder().header("User-Agent", "QuorvelDesktop/1.0.1 (windows x86_64)").build();
  ASSERT_TRUE(checker.has_value()) << checker.error().message;
  auto update = checker->check();
  ASSERT_TRUE(update.has_value()) << update.error().message;
  ASSERT_TRUE(update->has_value());
  const Update& found = **update;
  EXPECT_EQ(found.version, "1.2.0");
  EXPECT_EQ(found.current_version, "1.0.5");
  EXPECT_EQ(found.download_url, kInstallerUrl);
  EXPECT_EQ(found.raw_json["rolloutPercent"], 50);
  ASSERT_EQ(fetched.size(), 1u);
  // The header set on the checker's builder reaches the manifest request, and checking fetched
  // nothing else.
  EXPECT_EQ(fetched[0].headers, (UpdaterHeaders{{"User-Agent", "QuorvelDesktop/1.0.1 (windows x86_64)"}}));

  auto bytes = checker->download(found);
  ASSERT_TRUE(bytes.has_value()) << bytes.error().message;
  EXPECT_EQ(std::string(bytes->begin(), bytes->end()), installer_bytes);

  ASSERT_TRUE(updater.install(found, *bytes).has_value());
  ASSERT_EQ(installer.runs().size(), 1u);
  const auto run = installer.runs()[0];
  // The hash recorded for the run equals that of the downloaded bytes, so the file handed to the
  // installer holds them unchanged.
  EXPECT_EQ(run.sha256_hex, base::sha256_hex(installer_bytes));
  EXPECT_EQ(run.mode, "passive");
  EXPECT_EQ(run.file.parent_path(), folder.path());
  EXPECT_TRUE(run.file.filename().string().starts_with("quorvel-update-"));

  // A second install writes a file of its own.
  ASSERT_TRUE(updater.install(found, *bytes).has_value());
  EXPECT_NE(installer.runs()[1].file, run.file);
}

TEST_F(UpdaterTest, NoUpdateForTheSameOrAnOlderVersion) {
  Updater& updater = build();
  // An equal version, a v-prefixed equal one, an older one and a pre-release of the same version
  // all give no update. check() succeeds with the signature "sig", so it doesn't verify
  // signatures.
  for (const char* version : {"1.0.5", "v1.0.5", "1.0.4", "1.0.5-beta.1"}) {
    publish(version, "sig");
    auto update = updater.builder().build()->check();
    ASSERT_TRUE(update.has_value()) << version;
    EXPECT_FALSE(update->has_value()) << version;
  }
  publish("v1.0.6", "sig");
  // The v prefix is dropped from the reported version.
  EXPECT_EQ((*updater.builder().build()->check())->version, "1.0.6");
}

TEST_F(UpdaterTest, ManifestsThatDoNotReadFail) {
  Updater& updater = build();
  // Each reply fixes the fault of the one before it, so every case's message names the first thing
  // still wrong.
  const std::pair<UpdaterFetchReply, const char*> cases[] = {
      {{500, R"({"version":"2.0.0"})"}, "the manifest request answered 500"},
      {{200, "<html>maintenance</html>"}, "the manifest isn't a JSON object"},
      {{200, R"({"notes":"x"})"}, "the manifest has no version"},
      {{200, R"({"version":"two"})"}, "the manifest's version isn't a semantic version"},
      {{200, R"({"version":"2.0.0"})"}, "the manifest has no platforms"},
      {{200, R"({"version":"2.0.0","platforms":{"linux-x86_64":{}}})"},
       "the manifest has no release for windows-x86_64"},
      {{200, R"({"version":"2.0.0","platforms":{"windows-x86_64":{"url":"https://x"}}})"},
       "the release for windows-x86_64 lacks its url or signature"},
  };
  for (const auto& [reply, error] : cases) {
    replies[kEndpoint] = reply;
    auto update = updater.builder().build()->check();
    ASSERT_FALSE(update.has_value()) << error;
    EXPECT_EQ(update.error().message, error);
  }
  // With no reply at all the fetch fails, and that failure's text is carried into the message.
  replies.erase(kEndpoint);
  EXPECT_EQ(updater.builder().build()->check().error().message,
            "the manifest couldn't be fetched: connection refused");
}

TEST_F(UpdaterTest, SignaturesAreCheckedAtDownloadAndAgainAtInstall) {
  Updater& updater = build();
  MinisignSigner other;
  auto checker = *updater.builder().build();
  Update update = **checker.check();

  // A signature made with another key fails at download, even though the bytes are right.
  update.signature = other.signature_base64(installer_bytes);
  EXPECT_TRUE(
      checker.download(update).error().message.starts_with("the installer's signature didn't check out"));

  update.signature = signer.signature_base64(installer_bytes);
  // The right signature also fails once the host serves changed bytes.
  replies[kInstallerUrl] = {200, installer_bytes + "tampered"};
  EXPECT_EQ(checker.download(update).error().message,
            "the installer's signature didn't check out: the signature doesn't verify");
  replies[kInstallerUrl] = {404, ""};
  EXPECT_EQ(checker.download(update).error().message, "the installer download answered 404");

  // Bytes altered after the download are never run, nor written.
  std::vector<uint8_t> altered(installer_bytes.begin(), installer_bytes.end());
  // Flipping one bit makes the bytes differ from what the signature covers, so install checks
  // again and neither runs them nor writes them.
  altered[3] ^= 1;
  EXPECT_FALSE(updater.install(update, altered).has_value());
  EXPECT_TRUE(installer.runs().empty());
  EXPECT_TRUE(files_in_folder().empty());
}

TEST_F(UpdaterTest, AnInstallerThatDoesNotStartLeavesNoFile) {
  Updater& updater = build();
  auto checker = *updater.builder().build();
  Update update = **checker.check();
  auto bytes = *checker.download(update);
  // The installer refuses to start with access_denied; the error carries the code name and text,
  // and no file is left in the folder.
  installer.failures().fail("installer.run", {platform::PlatformErrorCode::access_denied, "blocked", 5});
  auto installed = updater.install(update, bytes);
  ASSERT_FALSE(installed.has_value());
  EXPECT_EQ(installed.error().message, "the installer couldn't be started: access_denied: blocked");
  EXPECT_TRUE(files_in_folder().empty());
}

TEST_F(UpdaterTest, AnInstallerAddressThatIsNotHttpsIsNotFetched) {
  Updater& updater = build();
  auto checker = *updater.builder().build();
  Update update = **checker.check();
  // A plain http address is refused before any request, even with a reply ready for it, as the
  // fetch count shows.
  update.download_url = "http://download.example/installers/1.2.0.exe";
  replies[update.download_url] = {200, installer_bytes};
  auto bytes = checker.download(update);
  ASSERT_FALSE(bytes.has_value());
  EXPECT_EQ(bytes.error().message, "the installer's address isn't an https URL");
  EXPECT_EQ(fetched.size(), 1u) << "only the manifest";
}

TEST_F(UpdaterTest, WithoutATemporaryFolderTheInstallFails) {
  // An empty installers path makes install look for a temporary folder of its own.
  Updater& updater = build({}, std::filesystem::path());
  auto checker = *updater.builder().build();
  Update update = **checker.check();
  auto bytes = *checker.download(update);
  // No temporary folder to be found, and a working directory that must stay untouched.
  const char* tmpdir = std::getenv("TMPDIR");
  const std::optional<std::string> saved = tmpdir ? std::optional<std::string>(tmpdir) : std::nullopt;
  ::setenv("TMPDIR", (folder.path() / "gone").c_str(), 1);
  const auto cwd = std::filesystem::current_path();
  std::filesystem::current_path(folder.path());
  auto installed = updater.install(update, bytes);
  // The working folder and TMPDIR are restored before any ASSERT can return early and leave them
  // changed for later tests.
  std::filesystem::current_path(cwd);
  if (saved) {
    ::setenv("TMPDIR", saved->c_str(), 1);
  } else {
    ::unsetenv("TMPDIR");
  }
  ASSERT_FALSE(installed.has_value());
  EXPECT_TRUE(installed.error().message.starts_with("couldn't find the temporary folder: "))
      << installed.error().message;
  EXPECT_TRUE(files_in_folder().empty());
  EXPECT_TRUE(installer.runs().empty());
}

TEST_F(UpdaterTest, SetUpFailures) {
  {
    // A separate harness, because this one must fail to build and the fixture's own harness is
    // used below.
    Harness other;
    Config config;
    // Given a pubkey the updater can't read as a key, builder.build() fails while reading the
    // updater's settings.
    config.plugins["updater"] = {{"endpoints", {kEndpoint}}, {"pubkey", "bm90IGEga2V5"}};
    other.builder.facility<Updater>(UpdaterFetch(), installer);
    auto built = other.builder.build(std::move(config));
    ASSERT_FALSE(built.has_value());
    EXPECT_NE(built.error().find("the updater's public key doesn't read"), std::string::npos)
        << built.error();
  }
  Updater& updater = build();
  // Settings on a checker builder are checked when build() is called: an http endpoint, an empty
  // endpoint list and a header value with a line break each fail.
  EXPECT_EQ(updater.builder().endpoints({"http://download.example/x.json"}).build().error().message,
            "an updater endpoint isn't an https URL");
  EXPECT_EQ(updater.builder().endpoints({}).build().error().message, "the updater has no endpoint");
  EXPECT_EQ(updater.builder().header("X-Bad", "a\r\nb").build().error().message,
            "an updater header can't be sent");
}

}  // namespace
}  // namespace quorvel::framework::testing
