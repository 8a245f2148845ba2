#pragma once

// The maker's update download host, played on the fake service's TLS listener:
// "/desktop/<channel>/latest.json" answers the release a test published for that channel (404 before), and
// "/installers/<channel>/<version>.exe" its installer. Releases are signed with a key made when the host is
// built, or broken in a chosen way.
//
// Every method may be called from any thread.

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "fake_service/fake_service.hpp"

namespace quorvel::testing {
class MinisignSigner;
}

namespace quorvel::fake {

struct FakeRelease {
  enum class Signing {
    good,
    bad_signature,  // a signature that is no signature file at all
    other_key,      // signed with a key the program does not hold
    altered_bytes,  // signed, but the served installer differs in one byte
  };

  std::string version;
  nlohmann::json minimum_version;  // "minimumVersion"; null leaves it out
  nlohmann::json rollout_percent;  // "rolloutPercent"; null leaves it out
  std::string installer = "MZ fake installer";
  Signing signing = Signing::good;
};

class UpdateHost {
 public:
  // Registers the routes on `service`, which must outlive this object's use.
  explicit UpdateHost(FakeService& service);
  // The same, with releases signed by `signer` in place of a key made here.
  UpdateHost(FakeService& service, std::unique_ptr<testing::MinisignSigner> signer);
  ~UpdateHost();
  UpdateHost(const UpdateHost&) = delete;
  UpdateHost& operator=(const UpdateHost&) = delete;

  // What the program's update host setting takes: "127.0.0.1:<TLS port>".
  std::string host() const;
  // The public key the releases verify with, as the updater's "pubkey" setting holds it.
  std::string public_key_base64() const;
  static std::string manifest_path(const std::string& channel);

  // Replaces the channel's release.
  void publish(const std::string& channel, FakeRelease release);

 private:
  Reply manifest(const std::string& channel) const;
  Reply installer(const std::string& channel) const;

  FakeService& service_;
  std::unique_ptr<testing::MinisignSigner> signer_;
  std::unique_ptr<testing::MinisignSigner> other_signer_;
  mutable std::mutex mutex_;
  std::map<std::string, FakeRelease> releases_;
};

}  // namespace quorvel::fake
