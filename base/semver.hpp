#pragma once

// Semantic versions (SemVer 2.0.0): "major.minor.patch", an optional pre-release after "-" and optional build
// metadata after "+".

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorvel::base {

struct SemVer {
  uint64_t major = 0;
  uint64_t minor = 0;
  uint64_t patch = 0;
  std::string pre;    // dot-separated identifiers, without the "-"; empty for a release
  std::string build;  // dot-separated identifiers, without the "+"; empty when there is none

  // None for anything but a complete version: three numbers without leading zeros that fit 64 bits, non-empty
  // identifiers of ASCII letters, digits and "-", no leading zero in a numeric pre-release identifier, no
  // blanks, no "v" in front.
  static std::optional<SemVer> parse(std::string_view text);
  std::string text() const;

  // Total order: precedence, then build metadata as a tie-breaker (numeric identifiers numerically and before
  // alphanumeric ones, which compare as ASCII; more identifiers after an equal start order later).
  friend std::strong_ordering operator<=>(const SemVer& a, const SemVer& b);
  friend bool operator==(const SemVer& a, const SemVer& b) { return (a <=> b) == 0; }
};

// SemVer precedence: numbers, then a pre-release orders before its release and pre-releases compare
// identifier by identifier; build metadata is ignored, so 1.0.0+a and 1.0.0+b have equal precedence.
std::strong_ordering semver_precedence(const SemVer& a, const SemVer& b);

}  // namespace quorvel::base
