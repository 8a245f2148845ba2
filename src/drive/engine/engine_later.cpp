// Running jobs comes later: this step leaves the loop state as it found it.

#include "src/drive/engine/engine_steps.hpp"

namespace quorvel::drive {

boost::asio::awaitable<void> drive_engine_run_due_jobs(Engine&) {
  co_return;
}

}  // namespace quorvel::drive
