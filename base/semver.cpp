/*
 * Parses version text into SemVer by cutting off build metadata at the first "+", then a
 * pre-release at the first "-" of the rest, and requiring three plain numbers before it.
 * Pre-release and build texts are split on dots by the same helper, both for validation and for
 * comparison. semver_precedence orders by numbers and pre-release. operator<=> uses that order and
 * breaks ties on build metadata, so equality requires identical builds too.
 */
#include "base/semver.hpp"

#include <algorithm>
#include <vector>

namespace quorvel::base {

namespace {

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}
bool all_digits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), is_digit);
}
bool identifier_char(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

std::optional<uint64_t> parse_number(std::string_view text) {
  if (!all_digits(text) || (text.size() > 1 && text[0] == '0')) return std::nullopt;
  uint64_t value = 0;
  for (char c : text) {
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    // The check runs before multiplying: "18446744073709551615" parses to UINT64_MAX, while
    // "18446744073709551616" fails at its last digit because 1844674407370955161 exceeds
    // (UINT64_MAX - 6) / 10.
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

std::vector<std::string_view> split_dots(std::string_view text) {
  std::vector<std::string_view> out;
  while (true) {
    const std::size_t dot = text.find('.');
    // Every dot yields a part, so "a..b" gives "a", "", "b" and empty text gives one empty part;
    // valid_identifiers rejects such empty parts.
    out.push_back(text.substr(0, dot));
    if (dot == std::string_view::npos) return out;
    text.remove_prefix(dot + 1);
  }
}

bool valid_identifiers(std::string_view text, bool numeric_without_leading_zero) {
  for (std::string_view identifier : split_dots(text)) {
    if (identifier.empty() || !std::all_of(identifier.begin(), identifier.end(), identifier_char))
      return false;
    // Leading zeros are refused only in a pre-release, where parse passes true; a build identifier
    // such as "007" is accepted.
    if (numeric_without_leading_zero && all_digits(identifier) && identifier.size() > 1 &&
        identifier[0] == '0') {
      return false;
    }
  }
  return true;
}

// Digits of any length compare as numbers: first by length once leading zeros are set aside, then as text.
std::strong_ordering compare_numeric(std::string_view a, std::string_view b) {
  const std::string_view a_digits = a.substr(std::min(a.find_first_not_of('0'), a.size()));
  const std::string_view b_digits = b.substr(std::min(b.find_first_not_of('0'), b.size()));
  if (auto c = a_digits.size() <=> b_digits.size(); c != 0) return c;
  if (auto c = a_digits <=> b_digits; c != 0) return c;
  // Reached when only leading zeros differ, as for build identifiers "007" and "7": the longer
  // text orders later, which keeps the order total and consistent with ==.
  return a.size() <=> b.size();
}

std::strong_ordering compare_identifiers(std::string_view a, std::string_view b) {
  const auto left = split_dots(a);
  const auto right = split_dots(b);
  for (std::size_t i = 0; i < left.size() && i < right.size(); ++i) {
    const bool left_numeric = all_digits(left[i]);
    const bool right_numeric = all_digits(right[i]);
    std::strong_ordering c = std::strong_ordering::equal;
    if (left_numeric && right_numeric) {
      c = compare_numeric(left[i], right[i]);
    } else if (left_numeric != right_numeric) {
      // A numeric identifier orders before an alphanumeric one, so 1.0.0-1 precedes 1.0.0-alpha.
      c = left_numeric ? std::strong_ordering::less : std::strong_ordering::greater;
    } else {
      c = left[i] <=> right[i];
    }
    if (c != 0) return c;
  }
  // All shared identifiers are equal, so the longer list orders later: alpha precedes alpha.1.
  return left.size() <=> right.size();
}

}  // namespace

std::optional<SemVer> SemVer::parse(std::string_view text) {
  SemVer out;
  // The build part is cut first, so a "-" inside it, as in 1.0.0+a-b, stays in the build; the
  // pre-release then starts at the first "-", so in 1.0.0-rc-1 the pre-release is the single
  // identifier rc-1.
  if (const std::size_t plus = text.find('+'); plus != std::string_view::npos) {
    out.build = text.substr(plus + 1);
    if (!valid_identifiers(out.build, false)) return std::nullopt;
    text = text.substr(0, plus);
  }
  if (const std::size_t dash = text.find('-'); dash != std::string_view::npos) {
    out.pre = text.substr(dash + 1);
    if (!valid_identifiers(out.pre, true)) return std::nullopt;
    text = text.substr(0, dash);
  }
  const auto numbers = split_dots(text);
  if (numbers.size() != 3) return std::nullopt;
  const auto major = parse_number(numbers[0]);
  const auto minor = parse_number(numbers[1]);
  const auto patch = parse_number(numbers[2]);
  if (!major || !minor || !patch) return std::nullopt;
  out.major = *major;
  out.minor = *minor;
  out.patch = *patch;
  return out;
}

std::string SemVer::text() const {
  std::string out = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  if (!pre.empty()) out += "-" + pre;
  if (!build.empty()) out += "+" + build;
  return out;
}

std::strong_ordering semver_precedence(const SemVer& a, const SemVer& b) {
  if (auto c = a.major <=> b.major; c != 0) return c;
  if (auto c = a.minor <=> b.minor; c != 0) return c;
  if (auto c = a.patch <=> b.patch; c != 0) return c;
  // false orders before true, so a release orders after any pre-release with the same numbers
  // (1.0.0-rc.1 < 1.0.0), and two releases are equal.
  if (a.pre.empty() || b.pre.empty()) return a.pre.empty() <=> b.pre.empty();
  return compare_identifiers(a.pre, b.pre);
}

std::strong_ordering operator<=>(const SemVer& a, const SemVer& b) {
  if (auto c = semver_precedence(a, b); c != 0) return c;
  // Negated here so that no build metadata orders first: 1.0.0 < 1.0.0+x, and two empty builds are
  // equal.
  if (a.build.empty() || b.build.empty()) return !a.build.empty() <=> !b.build.empty();
  return compare_identifiers(a.build, b.build);
}

}  // namespace quorvel::base
