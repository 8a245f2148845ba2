#pragma once

// A minisign signer for tests: makes a key pair at test time and signs data in the file formats the program
// verifies. The secret half lives only in this object.

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include <sodium.h>

#include "base/encoding.hpp"

namespace quorvel::testing {

class MinisignSigner {
 public:
  enum class Form { prehashed, legacy };

  MinisignSigner() {
    if (sodium_init() < 0) std::abort();
    randombytes_buf(key_id_.data(), key_id_.size());
    crypto_sign_keypair(public_.data(), secret_.data());
  }
  ~MinisignSigner() { sodium_memzero(secret_.data(), secret_.size()); }

  // A signer of the key in an unencrypted minisign secret-key file (as tools/make_update_key.cpp writes it);
  // null when the text is not one.
  static std::unique_ptr<MinisignSigner> from_secret_key_file(std::string_view file) {
    const auto newline = file.find('\n');
    if (newline == std::string_view::npos) return nullptr;
    std::string_view encoded = file.substr(newline + 1);
    while (!encoded.empty() && (encoded.back() == '\n' || encoded.back() == '\r')) encoded.remove_suffix(1);
    auto bytes = base::base64_decode(encoded);
    // "Ed", no key derivation, "B2", 48 bytes of unused derivation settings, the key id, the secret key and
    // a checksum.
    constexpr std::size_t kIdAt = 54, kKeyAt = kIdAt + 8;
    if (!bytes || bytes->size() != kKeyAt + crypto_sign_SECRETKEYBYTES + 32 || (*bytes)[0] != 'E' ||
        (*bytes)[1] != 'd' || (*bytes)[2] != 0 || (*bytes)[3] != 0)
      return nullptr;
    auto signer = std::make_unique<MinisignSigner>();
    std::memcpy(signer->key_id_.data(), bytes->data() + kIdAt, 8);
    std::memcpy(signer->secret_.data(), bytes->data() + kKeyAt, crypto_sign_SECRETKEYBYTES);
    crypto_sign_ed25519_sk_to_pk(signer->public_.data(), signer->secret_.data());
    sodium_memzero(bytes->data(), bytes->size());
    return signer;
  }
  MinisignSigner(const MinisignSigner&) = delete;
  MinisignSigner& operator=(const MinisignSigner&) = delete;

  const std::array<uint8_t, 8>& key_id() const { return key_id_; }
  void set_key_id(const std::array<uint8_t, 8>& id) { key_id_ = id; }

  // The public-key file, as a text and as the Base64 text the program's setting holds.
  std::string public_key_file() const {
    return "untrusted comment: minisign public key\n" +
           base64(std::string("Ed") + bytes(key_id_) + bytes(public_)) + "\n";
  }
  std::string public_key_base64() const { return base64(public_key_file()); }

  // The signature file of `data` (before its outer Base64).
  std::string signature_file(
      std::string_view data, Form form = Form::prehashed,
      std::string_view trusted_comment = "timestamp:1700000000\tfile:installer.exe") const {
    std::string signed_part(data);
    if (form == Form::prehashed) {
      std::array<uint8_t, crypto_generichash_BYTES_MAX> digest;
      crypto_generichash(digest.data(), digest.size(), reinterpret_cast<const uint8_t*>(data.data()),
                         data.size(), nullptr, 0);
      signed_part = bytes(digest);
    }
    const std::string signature = sign(signed_part);
    const std::string global = sign(signature + std::string(trusted_comment));
    return "untrusted comment: signature from minisign secret key\n" +
           base64((form == Form::prehashed ? "ED" : "Ed") + bytes(key_id_) + signature) +
           "\ntrusted comment: " + std::string(trusted_comment) + "\n" + base64(global) + "\n";
  }
  std::string signature_base64(std::string_view data, Form form = Form::prehashed) const {
    return base64(signature_file(data, form));
  }

  static std::string base64(std::string_view text) { return base::base64_encode(text); }

 private:
  template <std::size_t N>
  static std::string bytes(const std::array<uint8_t, N>& array) {
    return std::string(reinterpret_cast<const char*>(array.data()), N);
  }
  std::string sign(std::string_view message) const {
    std::array<uint8_t, crypto_sign_BYTES> signature;
    crypto_sign_detached(signature.data(), nullptr, reinterpret_cast<const uint8_t*>(message.data()),
                         message.size(), secret_.data());
    return bytes(signature);
  }

  std::array<uint8_t, 8> key_id_{};
  std::array<uint8_t, crypto_sign_PUBLICKEYBYTES> public_{};
  std::array<uint8_t, crypto_sign_SECRETKEYBYTES> secret_{};
};

}  // namespace quorvel::testing
