/*
 * Turns PlaceholderState into one space-separated line of text and back, and keeps that text,
 * followed by a NUL and the identity, as one extended attribute on a file or folder. parse_state
 * refuses anything encode_state would not produce: a wrong prefix, out-of-range fields, unsorted
 * or touching ranges, or trailing text. add_range and first_missing maintain and query the fetched
 * ranges, which hydrated checks against the stat taken with the attribute. acting_pin resolves an
 * inherited pin by reading placeholders up the parent folders.
 */
#include "platform/emulated/cloud_files/placeholder_state.hpp"

#include <sys/xattr.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>

#include <fmt/format.h>

namespace quorvel::platform::emulated {

namespace {

constexpr std::string_view kMagic = "qcf1";

// Skips leading spaces, then parses and consumes one decimal number; it fails unless the number
// ends the text or is followed by a space, so "12x" is refused.
bool read_number(std::string_view& text, int64_t& out) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  if (text.empty()) return false;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  if (ec != std::errc{} || end == text.data()) return false;
  text.remove_prefix(static_cast<std::size_t>(end - text.data()));
  return text.empty() || text.front() == ' ';
}

std::optional<std::string> get_attribute(const std::filesystem::path& item, const char* name) {
  // Most values are short: a first read into a small buffer, and one sized by the system for a longer one.
  std::string value(256, '\0');
  ssize_t got = ::lgetxattr(item.c_str(), name, value.data(), value.size());
  // ERANGE means the buffer was too small; a query with a null buffer gives the needed size, and
  // the loop retries in case the value grew between the two calls.
  while (got < 0 && errno == ERANGE) {
    got = ::lgetxattr(item.c_str(), name, nullptr, 0);
    if (got < 0) break;
    value.assign(static_cast<std::size_t>(got) + 1, '\0');
    got = ::lgetxattr(item.c_str(), name, value.data(), value.size());
  }
  if (got < 0) return std::nullopt;
  value.resize(static_cast<std::size_t>(got));
  return value;
}

}  // namespace

// The checks run in order, and anything unlisted stays failed; the message joins `what` with
// strerror's text for the error.
PlatformError errno_error(std::string_view what, int error) {
  PlatformErrorCode code = PlatformErrorCode::failed;
  if (error == ENOENT || error == ENOTDIR) code = PlatformErrorCode::not_found;
  if (error == EACCES || error == EPERM) code = PlatformErrorCode::access_denied;
  if (error == E2BIG || error == ENOSPC || error == ERANGE || error == ENAMETOOLONG || error == EINVAL)
    code = PlatformErrorCode::invalid_argument;
  return PlatformError{code, fmt::format("{}: {}", what, std::strerror(error)), 0};
}

std::string encode_state(const PlaceholderState& state) {
  // The fields are the prefix, the inode, the pin as its integer, stamped as 0 or 1, the stamp
  // size, the stamp time and the range count, then each range's start and end. A state with the
  // single range [0, 10) therefore ends in "1 0 10".
  std::string text =
      fmt::format("{} {} {} {} {} {} {}", kMagic, state.inode, static_cast<int>(state.pin),
                  state.stamped ? 1 : 0, state.stamp_size, state.stamp_mtime_ns, state.fetched.size());
  for (const auto& [start, end] : state.fetched) text += fmt::format(" {} {}", start, end);
  return text;
}

std::optional<PlaceholderState> parse_state(std::string_view text) {
  if (!text.starts_with(kMagic)) return std::nullopt;
  text.remove_prefix(kMagic.size());
  int64_t inode = 0, pin = 0, stamped = 0, count = 0;
  PlaceholderState state;
  if (!read_number(text, inode) || !read_number(text, pin) || !read_number(text, stamped) ||
      !read_number(text, state.stamp_size) || !read_number(text, state.stamp_mtime_ns) ||
      !read_number(text, count))
    return std::nullopt;
  // The pin must lie between 0 and inherit's value, stamped must be 0 or 1, and at most 100000
  // ranges are accepted.
  if (inode < 0 || pin < 0 || pin > static_cast<int64_t>(CfPinState::inherit) || stamped < 0 || stamped > 1 ||
      count < 0 || count > 100000)
    return std::nullopt;
  state.inode = static_cast<uint64_t>(inode);
  state.pin = static_cast<CfPinState>(pin);
  state.stamped = stamped == 1;
  int64_t previous_end = -1;
  for (int64_t i = 0; i < count; ++i) {
    int64_t start = 0, end = 0;
    if (!read_number(text, start) || !read_number(text, end)) return std::nullopt;
    // Ranges are written sorted and merged; anything else was not written by us.
    if (start < 0 || end <= start || start <= previous_end) return std::nullopt;
    state.fetched.emplace_back(start, end);
    previous_end = end;
  }
  // Any text left after the last range, even one space, makes the whole attribute invalid.
  if (!text.empty()) return std::nullopt;
  return state;
}

void add_range(std::vector<std::pair<int64_t, int64_t>>& ranges, int64_t start, int64_t end) {
  if (end <= start) return;
  ranges.emplace_back(start, end);
  // Sorting by start and then sweeping once merges both overlapping and touching ranges. For
  // example, [0,4) and [8,10) plus [3,8) give [0,10).
  std::sort(ranges.begin(), ranges.end());
  std::vector<std::pair<int64_t, int64_t>> merged;
  for (const auto& range : ranges) {
    if (!merged.empty() && range.first <= merged.back().second)
      merged.back().second = std::max(merged.back().second, range.second);
    else
      merged.push_back(range);
  }
  ranges = std::move(merged);
}

std::optional<int64_t> first_missing(const std::vector<std::pair<int64_t, int64_t>>& ranges, int64_t start,
                                     int64_t end) {
  // Advances `at` past each sorted range that starts at or before it, and the first gap stops the
  // walk. With [0,4) and [6,9), asking about [0,9) moves `at` to 4, stops at 6 and returns 4. An
  // empty [start, end) always gives none.
  int64_t at = start;
  for (const auto& [from, to] : ranges) {
    if (at >= end) break;
    if (from > at) break;
    if (to > at) at = to;
  }
  if (at >= end) return std::nullopt;
  return at;
}

int64_t mtime_ns(const struct stat& st) {
  return static_cast<int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
}

bool Placeholder::in_sync() const {
  if (!state.stamped) return false;
  // A folder's time moves with its entries; its stamp holds until the emulation clears it.
  if (is_dir()) return true;
  return state.stamp_size == st.st_size && state.stamp_mtime_ns == mtime_ns(st);
}

bool Placeholder::hydrated() const {
  // A file is hydrated when the fetched ranges cover every byte from 0 to its size, so an empty
  // file always is.
  return is_dir() || !first_missing(state.fetched, 0, st.st_size).has_value();
}

CfPinState acting_pin(const std::filesystem::path& item, CfPinState own) {
  std::filesystem::path at = item;
  // Climbs one parent per pass while the pin is inherit; the filesystem root is its own parent,
  // which ends the climb.
  while (own == CfPinState::inherit) {
    std::filesystem::path parent = at.parent_path();
    if (parent == at) return CfPinState::unspecified;
    auto folder = read_placeholder(parent);
    // Above the placeholders (the sync root itself) nothing is asked for.
    if (!folder) return CfPinState::unspecified;
    own = folder->state.pin;
    at = std::move(parent);
  }
  return own;
}

std::optional<Placeholder> read_placeholder(const std::filesystem::path& item) {
  Placeholder found;
  // lstat does not follow links, so a symbolic link never counts as a placeholder; only regular
  // files and folders pass.
  if (::lstat(item.c_str(), &found.st) != 0) return std::nullopt;
  if (!S_ISDIR(found.st.st_mode) && !S_ISREG(found.st.st_mode)) return std::nullopt;
  auto text = get_attribute(item, kPlaceholderAttribute);
  if (!text) return std::nullopt;
  // The state's text holds no NUL: what follows the first one is the identity.
  const std::size_t end = text->find('\0');
  auto state = parse_state(std::string_view(*text).substr(0, end));
  if (!state || state->inode != static_cast<uint64_t>(found.st.st_ino)) return std::nullopt;
  found.state = std::move(*state);
  if (end != std::string::npos) found.identity = text->substr(end + 1);
  return found;
}

namespace {

// The state is taken by value so that its inode, and when `stamp` is set its size and time, can
// come from st before encoding. An empty identity adds no NUL.
std::string placeholder_text(PlaceholderState state, const struct stat& st, std::string_view identity,
                             bool stamp) {
  state.inode = static_cast<uint64_t>(st.st_ino);
  if (stamp) {
    state.stamped = true;
    state.stamp_size = st.st_size;
    state.stamp_mtime_ns = mtime_ns(st);
  }
  std::string text = encode_state(state);
  if (!identity.empty()) {
    text += '\0';
    text += identity;
  }
  return text;
}

}  // namespace

std::expected<void, PlatformError> write_placeholder(const std::filesystem::path& item, PlaceholderState state,
                                                     std::string_view identity, bool stamp) {
  struct stat st {};
  if (::lstat(item.c_str(), &st) != 0) return std::unexpected(errno_error("stat", errno));
  const std::string text = placeholder_text(std::move(state), st, identity, stamp);
  // lsetxattr acts on the path itself rather than a link's target, and flags 0 create or replace
  // the attribute.
  if (::lsetxattr(item.c_str(), kPlaceholderAttribute, text.data(), text.size(), 0) != 0)
    return std::unexpected(errno_error("set placeholder attribute", errno));
  return {};
}

std::expected<void, PlatformError> write_placeholder_at(int fd, PlaceholderState state, std::string_view identity,
                                                        bool stamp) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::unexpected(errno_error("stat", errno));
  const std::string text = placeholder_text(std::move(state), st, identity, stamp);
  if (::fsetxattr(fd, kPlaceholderAttribute, text.data(), text.size(), 0) != 0)
    return std::unexpected(errno_error("set placeholder attribute", errno));
  return {};
}

}  // namespace quorvel::platform::emulated
