#include <optional>

#include <fmt/format.h>

#include "src/notify/decisions.hpp"
#include "src/notify/notify.hpp"
#include "src/notify/notify_state.hpp"
#include "src/tray/tray.hpp"

namespace quorvel::notify {

namespace {

constexpr std::size_t kLatestLimit = 5;

void remember_unread(NotifyState& state, const Item& item, std::string title) {
  LatestEntry entry{item.id, std::move(title)};
  auto latest = state.latest.lock();
  std::erase_if(*latest, [&](const LatestEntry& old) { return old.id == item.id; });
  latest->insert(latest->begin(), std::move(entry));
  if (latest->size() > kLatestLimit) latest->resize(kLatestLimit);
}

// How many notifications of the thread fell into its current window, this one included. A window is fixed
// at its first notification; a stale one is replaced by a new one.
uint32_t count_in_burst(NotifyState& state, const std::string& thread_id) {
  const base::Instant now = base::mono_now();
  const auto stale = [&](const BurstEntry& entry) {
    return std::chrono::duration_cast<std::chrono::seconds>(now - entry.opened_at) >= kBurstWindow;
  };
  auto bursts = state.bursts.lock();
  if (std::chrono::duration_cast<std::chrono::seconds>(now - bursts->swept_at) >= kBurstWindow) {
    std::erase_if(bursts->threads, [&](const auto& entry) { return stale(entry.second); });
    bursts->swept_at = now;
  }
  auto [it, inserted] = bursts->threads.try_emplace(thread_id, BurstEntry{now, 0});
  if (!inserted && stale(it->second)) it->second = BurstEntry{now, 0};
  return ++it->second.count;
}

ToastSpec burst_summary(const Item& item, uint32_t count) {
  const std::string_view category = item.category;
  const bool messages =
      category == kCategoryMention || category == kCategoryChatMessage || category == kCategorySmsReceived;
  ToastSpec toast;
  toast.tag = toast_tag("thread:" + *item.thread_id);
  toast.title = fmt::format("{} new {}", count, messages ? "messages" : "notifications");
  toast.actions = {{"summary", "Open", false, ToastActionKind::open}};
  toast.audio = ToastAudio::silent;
  return toast;
}

}  // namespace

void notify_on_created(const framework::App& app, const base::OrderedJson& value) {
  auto item = item_from_value(value);
  if (!item) return;
  auto& state = app.state<NotifyState>();
  if (item->deep_link) (*state.links.lock())[item->id] = *item->deep_link;
  // The tray's line and the toast read the same title: made once.
  std::optional<ToastSpec> made;
  const auto made_toast = [&]() -> ToastSpec& {
    if (!made) made = notify_toast_spec(*item);
    return *made;
  };
  if (!item->read_at) {
    remember_unread(state, *item, made_toast().title);
    tray::tray_request_refresh(app);
  }
  notify_schedule_unread_refresh(app);
  if (!notify_mark_seen(state, item->id)) return;
  if (!notify_should_toast(app, *item)) return;
  ToastSpec toast = std::move(made_toast());
  if (item->thread_id && !toast.is_call) {
    const uint32_t n = count_in_burst(state, *item->thread_id);
    if (n > 1) toast = burst_summary(*item, n);
  }
  toast_show(app, toast);
}

}  // namespace quorvel::notify
