/*
 * Parses minisign public-key and signature files given as Base64 text and checks them with
 * libsodium's Ed25519. Each file is first decoded whole from Base64, then split into lines. Each
 * Base64 key or signature line is decoded to an exact length, so later fixed offsets stay in
 * range. minisign_verify initialises libsodium once, requires four lines and matches the key id.
 * It then verifies the data signature, over a BLAKE2b digest for "ED" or over the raw data for
 * "Ed", and finally the global signature over the signature bytes and the trusted comment. Every
 * failure comes back as a text, except a failed libsodium initialisation, which is fatal.
 */
#include "base/minisign.hpp"

#include <algorithm>
#include <mutex>
#include <optional>
#include <vector>

#include <fmt/format.h>
#include <sodium.h>

#include "base/encoding.hpp"
#include "base/fatal.hpp"

namespace quorvel::base {
namespace {

constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";
constexpr std::size_t kSignatureBytes = 64;

void init_sodium_once() {
  static std::once_flag once;
  // call_once makes concurrent first verifications wait until sodium_init() has finished; a failed
  // initialisation stops the process instead of returning an error.
  std::call_once(once, [] {
    if (sodium_init() < 0) fatal("signature verification");
  });
}

// The lines of a file: "\n" or "\r\n" ends each, and the last may go without.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  // Example: "a\r\nb\n" gives "a" and "b", because the loop stops once nothing is left, while
  // "a\n\nb" keeps the empty middle line. Empty text gives no lines.
  while (!text.empty()) {
    auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

std::expected<std::string, std::string> decode_file(std::string_view base64_file, std::string_view what) {
  auto bytes = base64_decode(base64_file);
  if (!bytes) return std::unexpected(fmt::format("the {} isn't valid Base64", what));
  return std::string(bytes->begin(), bytes->end());
}

std::optional<std::vector<uint8_t>> decode_line(std::string_view line, std::size_t size) {
  auto bytes = base64_decode(line);
  // Checking the exact length here is what lets callers copy from fixed offsets such as 2 and 10
  // without further bounds checks.
  if (!bytes || bytes->size() != size) return std::nullopt;
  return bytes;
}

bool verified(std::span<const uint8_t> signature, std::span<const uint8_t> message,
              const MinisignPublicKey& key) {
  return crypto_sign_verify_detached(signature.data(), message.data(), message.size(), key.key.data()) == 0;
}

}  // namespace

std::string minisign_key_id_text(const std::array<uint8_t, 8>& key_id) {
  uint64_t value = 0;
  // Byte 7 is shifted in first, so byte 0 ends lowest: bytes 01 02 03 04 05 06 07 08 print as
  // 0807060504030201.
  for (int i = 7; i >= 0; --i) value = (value << 8) | key_id[static_cast<std::size_t>(i)];
  return fmt::format("{:016X}", value);
}

std::expected<MinisignPublicKey, std::string> minisign_public_key_read(std::string_view base64_file) {
  auto file = decode_file(base64_file, "public key");
  if (!file) return std::unexpected(file.error());
  auto lines = lines_of(*file);
  if (lines.size() < 2 || !lines[0].starts_with(kUntrusted))
    return std::unexpected(std::string("the public key doesn't start with an untrusted comment"));
  if (lines.size() > 2) return std::unexpected(std::string("the public key has lines after its key"));
  // 42 bytes: the two algorithm letters, the 8-byte key id and the 32-byte key.
  auto bytes = decode_line(lines[1], 2 + 8 + 32);
  if (!bytes || (*bytes)[0] != 'E' || (*bytes)[1] != 'd')
    return std::unexpected(std::string("the public key's key line isn't an Ed25519 key"));
  MinisignPublicKey key;
  std::copy_n(bytes->begin() + 2, 8, key.key_id.begin());
  std::copy_n(bytes->begin() + 10, 32, key.key.begin());
  return key;
}

std::expected<void, std::string> minisign_verify(const MinisignPublicKey& key, std::span<const uint8_t> data,
                                                 std::string_view base64_signature_file) {
  init_sodium_once();
  auto file = decode_file(base64_signature_file, "signature");
  if (!file) return std::unexpected(file.error());
  auto lines = lines_of(*file);
  if (lines.size() != 4) return std::unexpected(std::string("the signature doesn't have its four lines"));
  if (!lines[0].starts_with(kUntrusted))
    return std::unexpected(std::string("the signature doesn't start with an untrusted comment"));
  if (!lines[2].starts_with(kTrusted))
    return std::unexpected(std::string("the signature has no trusted comment"));
  // 74 bytes: the two algorithm letters, the 8-byte key id and the 64-byte signature.
  auto signature_line = decode_line(lines[1], 2 + 8 + kSignatureBytes);
  if (!signature_line) return std::unexpected(std::string("the signature line isn't valid"));
  auto global = decode_line(lines[3], kSignatureBytes);
  if (!global) return std::unexpected(std::string("the global signature isn't valid"));

  const std::string_view algorithm(reinterpret_cast<const char*>(signature_line->data()), 2);
  if (algorithm != "ED" && algorithm != "Ed")
    return std::unexpected(std::string("the signature's algorithm isn't known"));
  std::array<uint8_t, 8> key_id;
  std::copy_n(signature_line->begin() + 2, 8, key_id.begin());
  // Comparing ids before any cryptography gives an error that names both ids when the file was
  // signed with another key.
  if (key_id != key.key_id)
    return std::unexpected(fmt::format("the signature's key id {} isn't the key's {}",
                                       minisign_key_id_text(key_id), minisign_key_id_text(key.key_id)));
  const std::span<const uint8_t> signature(signature_line->data() + 10, kSignatureBytes);

  if (algorithm == "ED") {
    // crypto_generichash_BYTES_MAX is 64, so this is the 64-byte BLAKE2b digest that the "ED" form
    // signs.
    std::array<uint8_t, crypto_generichash_BYTES_MAX> digest;
    crypto_generichash(digest.data(), digest.size(), data.data(), data.size(), nullptr, 0);
    if (!verified(signature, digest, key))
      return std::unexpected(std::string("the signature doesn't verify"));
  } else if (!verified(signature, data, key)) {
    return std::unexpected(std::string("the signature doesn't verify"));
  }

  const std::string_view trusted = lines[2].substr(kTrusted.size());
  // The global signature covers the 64 signature bytes followed by the trusted comment's text
  // without its prefix; a 5-character comment makes a 69-byte message. An edited trusted comment
  // therefore fails here even when the data signature passed.
  std::vector<uint8_t> signed_comment(signature.begin(), signature.end());
  signed_comment.insert(signed_comment.end(), trusted.begin(), trusted.end());
  if (!verified(*global, signed_comment, key))
    return std::unexpected(std::string("the trusted comment's signature doesn't verify"));
  return {};
}

}  // namespace quorvel::base
