/*
 * Plays an update server on the fake service. One prefix route answers a channel's manifest JSON
 * and another answers its installer bytes, and both read releases_ under mutex_. publish replaces
 * a channel's release, and manifest and installer look it up at request time, so a test may
 * publish before or after the program asks. The manifest's signature comes from signer_ or
 * other_signer_, or is unreadable, depending on the release's Signing value; altered_bytes instead
 * changes the bytes that installer serves.
 */
#include "fake_service/update_host.hpp"

#include <fmt/format.h>

#include "support/minisign_signer.hpp"

namespace quorvel::fake {

namespace {

constexpr std::string_view kManifestPrefix = "/desktop/";
constexpr std::string_view kManifestSuffix = "/latest.json";
constexpr std::string_view kInstallerPrefix = "/installers/";

// The 404 body for unknown channels and for manifest paths without the expected suffix.
Reply not_found() {
  return Reply::json(404, {{"statusCode", 404}, {"message", "no release"}});
}

}  // namespace

// Delegates with a freshly made signer, so each host has its own key unless a signer is passed in.
UpdateHost::UpdateHost(FakeService& service)
    : UpdateHost(service, std::make_unique<testing::MinisignSigner>()) {}

// other_signer_ is always made here, giving a second key that public_key_base64 never reports.
UpdateHost::UpdateHost(FakeService& service, std::unique_ptr<testing::MinisignSigner> signer)
    : service_(service),
      signer_(std::move(signer)),
      other_signer_(std::make_unique<testing::MinisignSigner>()) {
  // The channel is whatever lies between the prefix and the suffix: "/desktop/beta/latest.json"
  // yields "beta".
  service_.route_prefix(std::string(kManifestPrefix), [this](const Request& request) {
    std::string_view path(request.path);
    if (!path.ends_with(kManifestSuffix)) return not_found();
    path.remove_prefix(kManifestPrefix.size());
    path.remove_suffix(kManifestSuffix.size());
    return manifest(std::string(path));
  });
  service_.route_prefix(std::string(kInstallerPrefix), [this](const Request& request) {
    std::string_view path(request.path);
    path.remove_prefix(kInstallerPrefix.size());
    // Only the first segment is read: "/installers/beta/1.2.3.exe" yields "beta", and the file
    // name after it is not checked.
    return installer(std::string(path.substr(0, path.find('/'))));
  });
}

UpdateHost::~UpdateHost() = default;

std::string UpdateHost::host() const {
  return fmt::format("127.0.0.1:{}", service_.https_port());
}

std::string UpdateHost::public_key_base64() const {
  return signer_->public_key_base64();
}

std::string UpdateHost::manifest_path(const std::string& channel) {
  return fmt::format("{}{}{}", kManifestPrefix, channel, kManifestSuffix);
}

void UpdateHost::publish(const std::string& channel, FakeRelease release) {
  std::lock_guard held(mutex_);
  releases_[channel] = std::move(release);
}

Reply UpdateHost::manifest(const std::string& channel) const {
  std::lock_guard held(mutex_);
  auto found = releases_.find(channel);
  if (found == releases_.end()) return not_found();
  const FakeRelease& release = found->second;
  std::string signature;
  switch (release.signing) {
    case FakeRelease::Signing::good:
    // altered_bytes gets the good signature over the stored installer; installer then serves bytes
    // that no longer match it.
    case FakeRelease::Signing::altered_bytes:
      signature = signer_->signature_base64(release.installer);
      break;
    case FakeRelease::Signing::bad_signature:
      // Valid base64, but its decoded text is not a minisign signature.
      signature = testing::MinisignSigner::base64("untrusted comment: x\nnot a signature\n");
      break;
    case FakeRelease::Signing::other_key:
      signature = other_signer_->signature_base64(release.installer);
      break;
  }
  // The installer URL leads back to this host's installer route for the same channel and version.
  nlohmann::json manifest = {{"version", release.version},
                             {"notes", "Improvements and fixes."},
                             {"pub_date", "2026-12-01T10:00:00Z"},
                             {"platforms",
                              {{"windows-x86_64",
                                {{"url", fmt::format("{}{}{}/{}.exe", service_.https_url(), kInstallerPrefix,
                                                     channel, release.version)},
                                 {"signature", signature}}}}}};
  // The optional fields appear only when the release sets them to non-null JSON.
  if (!release.minimum_version.is_null()) manifest["minimumVersion"] = release.minimum_version;
  if (!release.rollout_percent.is_null()) manifest["rolloutPercent"] = release.rollout_percent;
  return Reply::json(200, manifest);
}

Reply UpdateHost::installer(const std::string& channel) const {
  std::lock_guard held(mutex_);
  auto found = releases_.find(channel);
  if (found == releases_.end()) return not_found();
  // Copied, so the stored release keeps its true bytes for later signing.
  std::string bytes = found->second.installer;
  // Flipping the lowest bit of the last byte changes exactly one byte of the served file.
  if (found->second.signing == FakeRelease::Signing::altered_bytes) bytes.back() ^= 1;
  return Reply{200, {{"Content-Type", "application/octet-stream"}}, std::move(bytes)};
}

}  // namespace quorvel::fake
