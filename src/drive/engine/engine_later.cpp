// Steps whose work is not built yet: each leaves the loop state as it found it.

#include "src/drive/engine/engine_steps.hpp"

namespace quorvel::drive {

void drive_engine_local_batch(Engine&, int64_t) {}
void drive_engine_safe_save_expiry(Engine&, int64_t) {}
boost::asio::awaitable<void> drive_engine_run_due_jobs(Engine&) {
  co_return;
}

boost::asio::awaitable<void> drive_engine_roots_check(Engine&) {
  co_return;
}
void drive_engine_check_drives(Engine& engine, const std::vector<std::string>&) {
  engine.loop.server_check_started = true;
}
boost::asio::awaitable<void> drive_engine_check_step(Engine&) {
  co_return;
}
boost::asio::awaitable<bool> drive_engine_poll_changes(Engine&) {
  co_return false;
}

}  // namespace quorvel::drive
