#pragma once

// UUIDs: random version-4 identifiers and the usual text forms.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorvel::base {

class Uuid {
 public:
  using Bytes = std::array<uint8_t, 16>;

  Uuid() = default;
  explicit Uuid(const Bytes& bytes) : bytes_(bytes) {}

  // A random version-4 UUID (RFC 9562) from the cryptographic random source.
  static Uuid new_v4();
  // Accepts the hyphenated form ("67e55044-10b1-426f-9247-bb680e5fe0c8"), the 32-digit simple form, the
  // hyphenated form in braces ("{...}") and the "urn:uuid:" form; hex digits and the "urn:uuid:" prefix in
  // either case. No surrounding blanks. None for anything else.
  static std::optional<Uuid> parse(std::string_view text);

  const Bytes& bytes() const { return bytes_; }
  // The version number in the high four bits of byte 6 (4 for new_v4).
  int version() const { return bytes_[6] >> 4; }
  // 36 characters, lower case, hyphenated.
  std::string hyphenated() const;
  // 32 lower-case hex digits, no hyphens.
  std::string simple() const;

  friend bool operator==(const Uuid&, const Uuid&) = default;

 private:
  Bytes bytes_{};
};

}  // namespace quorvel::base
