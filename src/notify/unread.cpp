#include "src/notify/unread.hpp"

#include <nlohmann/json.hpp>

#include "runtime/runtime.hpp"
#include "src/auth/api_request.hpp"
#include "src/auth/state.hpp"
#include "src/notify/notify_state.hpp"
#include "src/tray/badge.hpp"

namespace quorvel::notify {

void notify_schedule_unread_refresh(const framework::App& app) {
  if (app.state<NotifyState>().refresh_pending.exchange(true)) return;
  app.runtime().spawn(notify_unread_refresh_task(app));
}

boost::asio::awaitable<void> notify_unread_refresh_task(framework::App app) {
  co_await runtime::sleep(kUnreadRefreshDelay);
  app.state<NotifyState>().refresh_pending.store(false);
  co_await notify_fetch_unread_count(app);
}

boost::asio::awaitable<void> notify_fetch_unread_count(framework::App app) {
  if (!auth_is_signed_in(app)) co_return;
  std::string path = "/notifications/unread-count";
  nlohmann::json body{{"allCompanies", true}};
  auto reply = co_await auth_api_request(app, std::move(path), std::move(body));
  if (!reply || !reply->body.is_object()) co_return;
  auto count = reply->body.find("unreadCount");
  if (count == reply->body.end()) co_return;
  // The service's number may not fit the badge's counter; its low 32 bits are what the badge shows.
  if (count->is_number_unsigned()) {
    tray::badge_set_count(app, static_cast<uint32_t>(count->get<uint64_t>()));
  } else if (count->is_number_integer() && count->get<int64_t>() >= 0) {
    tray::badge_set_count(app, static_cast<uint32_t>(count->get<int64_t>()));
  }
}

}  // namespace quorvel::notify
