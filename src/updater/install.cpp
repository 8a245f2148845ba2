#include "src/updater/install.hpp"

#include "base/log.hpp"
#include "src/updater/updater_state.hpp"

namespace quorvel::updater {

bool updater_install_pending(const framework::App& app) {
  auto& state = app.state<UpdaterState>();
  {
    auto pending = state.pending.lock();
    if (!pending->has_value()) return false;
  }
  // Nothing in this build can run an installer yet: the update stays waiting for one that can.
  log::error(kUpdaterLog, "update install failed: {}", "no installer is available");
  return false;
}

}  // namespace quorvel::updater
