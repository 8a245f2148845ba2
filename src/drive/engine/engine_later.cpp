// Planning local changes and running jobs come later: these steps leave the loop state as they found it.

#include "src/drive/engine/engine_steps.hpp"

namespace quorvel::drive {

void drive_engine_local_batch(Engine&, int64_t) {}
void drive_engine_safe_save_expiry(Engine&, int64_t) {}
boost::asio::awaitable<void> drive_engine_run_due_jobs(Engine&) {
  co_return;
}

}  // namespace quorvel::drive
