/*
 * Catches up on unread notifications. It refreshes the muted categories when they are stale,
 * fetches the unread count, then reads the first 50 unread inbox items. From those it replaces the
 * recent list, asks the tray to refresh, and toasts at most three fresh recent ones, folding the
 * rest into one summary toast. notify_parse_created_at turns an item's creation text into epoch
 * milliseconds with overflow-checked arithmetic, so a wild year yields none rather than a wrapped
 * time.
 */
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <set>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "src/auth/api_request.hpp"
#include "src/notify/decisions.hpp"
#include "src/notify/notify.hpp"
#include "src/notify/notify_state.hpp"
#include "src/tray/tray.hpp"

namespace quorvel::notify {

namespace {

// The age after which the muted categories are fetched again, and the window of a recent notification.
constexpr int64_t kFreshForMs = 600000;
// At most this many items, in reply order, form the recent list; links are still kept for every
// item of the reply.
constexpr std::size_t kLatestLimit = 5;
// Toasts shown one by one per catch-up; candidates beyond this count go into the summary toast
// instead.
constexpr std::size_t kCatchUpToasts = 3;

// Strips ASCII whitespace at both ends. All-blank text gives an empty view, which then has no "T"
// and is rejected.
std::string_view trim(std::string_view text) {
  constexpr std::string_view kSpace = " \t\n\r\f\v";
  const auto first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

// Keeps empty pieces: "2024--05" gives "2024", "" and "05", and a trailing separator adds an empty
// last piece, which integer() rejects.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> pieces;
  for (std::size_t start = 0;;) {
    const auto end = text.find(separator, start);
    pieces.push_back(text.substr(start, end - start));
    if (end == std::string_view::npos) return pieces;
    start = end + 1;
  }
}

// A leading "+" is allowed where a sign may stand, but not before another sign.
std::optional<std::string_view> without_plus(std::string_view text) {
  if (!text.starts_with('+')) return text;
  text.remove_prefix(1);
  if (text.starts_with('-') || text.starts_with('+')) return std::nullopt;
  return text;
}

// The whole text must be consumed: "12a", "" and anything outside the int64 range give none.
std::optional<int64_t> integer(std::string_view text) {
  auto digits = without_plus(text);
  if (!digits || digits->empty()) return std::nullopt;
  int64_t value = 0;
  auto [end, error] = std::from_chars(digits->data(), digits->data() + digits->size(), value);
  if (error != std::errc() || end != digits->data() + digits->size()) return std::nullopt;
  return value;
}

// Reads fractional seconds such as "30.25". from_chars also accepts "inf" and "nan", which
// seconds_to_ms clamps or turns into 0.
std::optional<double> decimal(std::string_view text) {
  auto digits = without_plus(text);
  if (!digits || digits->empty()) return std::nullopt;
  double value = 0;
  auto [end, error] = std::from_chars(digits->data(), digits->data() + digits->size(), value);
  if (end != digits->data() + digits->size()) return std::nullopt;
  // Out of range leaves `value` alone; the text still stands for an infinity or a zero, which strtod gives.
  if (error == std::errc::result_out_of_range) return std::strtod(std::string(*digits).c_str(), nullptr);
  if (error != std::errc()) return std::nullopt;
  return value;
}

// Arithmetic that reports leaving the signed 64-bit range instead of wrapping.
struct Checked {
  std::optional<int64_t> value;
  Checked(int64_t v) : value(v) {}                 // NOLINT: reads as plain arithmetic
  Checked(std::optional<int64_t> v) : value(v) {}  // NOLINT
  friend Checked operator+(Checked a, Checked b) {
    int64_t out = 0;
    if (!a.value || !b.value || __builtin_add_overflow(*a.value, *b.value, &out))
      return Checked(std::optional<int64_t>());
    return out;
  }
  friend Checked operator-(Checked a, Checked b) {
    int64_t out = 0;
    if (!a.value || !b.value || __builtin_sub_overflow(*a.value, *b.value, &out))
      return Checked(std::optional<int64_t>());
    return out;
  }
  friend Checked operator*(Checked a, Checked b) {
    int64_t out = 0;
    if (!a.value || !b.value || __builtin_mul_overflow(*a.value, *b.value, &out))
      return Checked(std::optional<int64_t>());
    return out;
  }
};

// Clamps to the int64 range, because converting an out-of-range double is undefined; NaN becomes
// 0. Truncation is toward zero, so 1.9999 s gives 1999 ms.
int64_t seconds_to_ms(double seconds) {
  const double ms = seconds * 1000.0;
  if (std::isnan(ms)) return 0;
  if (ms >= 9223372036854775807.0) return std::numeric_limits<int64_t>::max();
  if (ms <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(ms);
}

// Mutes only categories whose entry has "push" exactly false and a string "category". Entries with
// push true, or with a missing or mistyped field, mute nothing. A body of any other shape gives an
// empty set.
std::set<std::string> muted_categories(const nlohmann::json& body) {
  std::set<std::string> muted;
  if (!body.is_object()) return muted;
  auto categories = body.find("categories");
  if (categories == body.end() || !categories->is_array()) return muted;
  for (const auto& entry : *categories) {
    if (!entry.is_object()) continue;
    auto push = entry.find("push");
    auto category = entry.find("category");
    if (push != entry.end() && push->is_boolean() && !push->get<bool>() && category != entry.end() &&
        category->is_string())
      muted.insert(category->get<std::string>());
  }
  return muted;
}

bool succeeded(const std::expected<JsonReply, CommandError>& reply) {
  return reply && reply->status >= 200 && reply->status <= 299;
}

// Skips the request while the last successful fetch is under ten minutes old. The stamp moves only
// on success, so after a failure every call tries again.
boost::asio::awaitable<void> refresh_muted_categories(const framework::App& app, NotifyState& state) {
  if (base::now_ms() - state.prefs.lock()->fetched_at_ms < kFreshForMs) co_return;
  std::string path = "/notifications/preferences/get";
  auto reply = co_await auth_api_request(app, std::move(path), nlohmann::json::object());
  // A failed fetch keeps what the user had muted; it is tried again at the next greeting.
  if (!succeeded(reply)) co_return;
  auto muted = muted_categories(reply->body);
  // The set and its stamp change under one lock, so a reader never sees a new stamp beside the old
  // set.
  auto prefs = state.prefs.lock();
  prefs->muted = std::move(muted);
  prefs->fetched_at_ms = base::now_ms();
}

// Items that item_from_value rejects are dropped one by one; the rest keep the reply's order.
std::vector<Item> inbox_items(const nlohmann::json& body) {
  std::vector<Item> items;
  if (!body.is_object()) return items;
  auto list = body.find("items");
  if (list == body.end() || !list->is_array()) return items;
  for (const auto& value : *list)
    if (auto item = item_from_value(value)) items.push_back(std::move(*item));
  return items;
}

// The recent list becomes the first five items' ids and toast titles. The titles come from
// notify_toast_spec, so a sensitive item shows its default title. The link map is only added to,
// so links of earlier items remain. latest stays locked while links is taken.
void replace_recent(NotifyState& state, const std::vector<Item>& items) {
  std::vector<LatestEntry> entries;
  for (std::size_t i = 0; i < items.size() && i < kLatestLimit; ++i)
    entries.push_back({items[i].id, notify_toast_spec(items[i]).title});
  auto latest = state.latest.lock();
  *latest = std::move(entries);
  auto links = state.links.lock();
  for (const auto& item : items)
    if (item.deep_link) (*links)[item.id] = *item.deep_link;
}

// more = 1 gives "1 more notification while you were away"; 4 gives "4 more notifications while
// you were away". Every summary carries the same fixed tag.
ToastSpec away_summary(std::size_t more) {
  ToastSpec toast;
  toast.tag = toast_tag("catch-up-summary");
  toast.title = fmt::format("{} more notification{} while you were away", more, more == 1 ? "" : "s");
  toast.actions = {{"summary", "Open", false, ToastActionKind::open}};
  toast.audio = ToastAudio::silent;
  return toast;
}

}  // namespace

// Accepts "YYYY-MM-DDTHH:MM[:SS[.fff]]" after trimming and dropping trailing "Z"s; extra date or
// time pieces are ignored. A zone offset such as "10:30:00+01:00" leaves a piece like "00+01" that
// does not parse, and the result is none.
std::optional<int64_t> notify_parse_created_at(std::string_view text) {
  text = trim(text);
  while (text.ends_with('Z')) text.remove_suffix(1);
  const auto t = text.find('T');
  if (t == std::string_view::npos) return std::nullopt;
  const auto date = split(text.substr(0, t), '-');
  const auto time = split(text.substr(t + 1), ':');
  if (date.size() < 3 || time.size() < 2) return std::nullopt;
  const auto year = integer(date[0]), month = integer(date[1]), day = integer(date[2]);
  const auto hours = integer(time[0]), minutes = integer(time[1]);
  const auto seconds = decimal(time.size() > 2 ? time[2] : "0");
  if (!year || !month || !day || !hours || !minutes || !seconds) return std::nullopt;

  // Days from the civil date, in the proleptic Gregorian calendar.
  const Checked y = *month < 3 ? Checked(*year) - 1 : Checked(*year);
  if (!y.value) return std::nullopt;
  // Floor division: y = -1 gives era -1 and yoe 399, where plain division would give era 0.
  int64_t era = *y.value / 400;
  if (*y.value % 400 < 0) --era;
  const int64_t yoe = *y.value - era * 400;
  const Checked month_shifted = Checked(*month) + 9;
  if (!month_shifted.value) return std::nullopt;
  // Counts months from March, which is 0, through February, which is 11; January gives (1 + 9) %
  // 12 = 10.
  const int64_t mp = *month_shifted.value % 12;
  // Traced for 1970-01-01: y = 1969, era = 4, yoe = 369, mp = 10, so d = 584388 + 135080 + 1 =
  // 719469.
  const Checked d =
      Checked(era) * 146097 + (yoe * 365 + yoe / 4 - yoe / 100 + (153 * mp + 2) / 5) + Checked(*day);
  // 719469 days times 86400000 is 62162121600000, so the epoch gives 0. Hours, minutes and seconds
  // are then added in milliseconds, and any overflow leaves the result empty.
  const Checked ms = d * 86400000 - 62162121600000 + Checked(*hours) * 3600000 + Checked(*minutes) * 60000 +
                     seconds_to_ms(*seconds);
  return ms.value;
}

// The muted categories are refreshed first because notify_should_toast reads them. The recent list
// and the tray refresh happen before any toast, and only after a successful inbox reply.
boost::asio::awaitable<void> notify_inbox_catch_up_task(framework::App app) {
  auto& state = app.state<NotifyState>();
  co_await refresh_muted_categories(app, state);
  co_await notify_fetch_unread_count(app);

  std::string path = "/notifications/inbox";
  // Reads one page of at most 50 unread items from the start; anything past it is neither listed
  // nor toasted.
  nlohmann::json query{{"cursor", nullptr}, {"limit", 50}, {"filter", {{"state", "UNREAD"}}}};
  auto reply = co_await auth_api_request(app, std::move(path), std::move(query));
  // An error leaves the recent list as it was rather than emptying it.
  if (!succeeded(reply)) co_return;
  const std::vector<Item> items = inbox_items(reply->body);
  replace_recent(state, items);
  tray::tray_request_refresh(app);

  // Uses the same ten minutes as the muted-category refresh: an item created earlier than that is
  // never toasted here.
  const int64_t cutoff = base::now_ms() - kFreshForMs;
  std::vector<const Item*> candidates;
  for (const auto& item : items) {
    // Runs for every item, before and apart from the other tests, so each listed item is marked
    // seen whether or not it toasts.
    const bool fresh = notify_mark_seen(state, item.id);
    // An item without createdAt, or with text that does not parse, stays out of the toasts.
    const auto created = item.created_at ? notify_parse_created_at(*item.created_at) : std::nullopt;
    if (created && *created >= cutoff && fresh && notify_should_toast(app, item)) candidates.push_back(&item);
  }
  // The first three candidates, in reply order, get their own toasts. With five candidates, the
  // other two go into the summary.
  for (std::size_t i = 0; i < candidates.size() && i < kCatchUpToasts; ++i)
    toast_show(app, notify_toast_spec(*candidates[i]));
  // Three or fewer candidates give no summary.
  if (candidates.size() > kCatchUpToasts) toast_show(app, away_summary(candidates.size() - kCatchUpToasts));
}

}  // namespace quorvel::notify
