// The notification path behind these entry points is not built yet. Until it is, a new notification, an
// unread-count request, a catch-up and a toast withdrawal do nothing; the event stream calls them all the
// same, so its handling of every message kind is complete and tested now.

#include "src/notify/notify.hpp"
#include "src/notify/toast.hpp"

namespace quorvel::notify {

void notify_on_created(const framework::App&, base::OrderedJson) {}

void notify_schedule_unread_refresh(const framework::App&) {}

boost::asio::awaitable<void> notify_inbox_catch_up_task(framework::App) {
  co_return;
}

void toast_remove(std::string_view) {}

}  // namespace quorvel::notify
