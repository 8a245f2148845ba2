#pragma once

// Verification of minisign signatures (Ed25519), as update installers are signed.
//
// A public key is the Base64 text of a public-key file: an "untrusted comment: " line, then the Base64 of
// "Ed", an 8-byte key id and the 32-byte Ed25519 key. A signature is the Base64 text of a signature file: an
// "untrusted comment: " line; the Base64 of "ED" (the signature is over the BLAKE2b-512 digest of the data)
// or "Ed" (over the data itself, the legacy form), the key id and the 64-byte signature; a "trusted comment:
// " line; and the Base64 of the global signature over the signature and the trusted comment's text. Lines end
// with "\n" or "\r\n"; the last line break is optional.

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace quorvel::base {

struct MinisignPublicKey {
  std::array<uint8_t, 8> key_id{};
  std::array<uint8_t, 32> key{};
};

// The key, or a text that says what is wrong with it.
std::expected<MinisignPublicKey, std::string> minisign_public_key_read(std::string_view base64_file);

// Succeeds when the signature's key id is the key's and both the signature of the data and the global
// signature verify; otherwise a text that says which check failed. Any thread.
std::expected<void, std::string> minisign_verify(const MinisignPublicKey& key, std::span<const uint8_t> data,
                                                 std::string_view base64_signature_file);

// The key id as minisign prints it: 16 upper-case hex digits of the id read as a little-endian number.
std::string minisign_key_id_text(const std::array<uint8_t, 8>& key_id);

}  // namespace quorvel::base
