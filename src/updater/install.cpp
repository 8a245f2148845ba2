#include "src/updater/install.hpp"

#include <optional>

#include "base/log.hpp"
#include "framework/facilities/updater.hpp"
#include "src/updater/updater_state.hpp"

namespace quorvel::updater {

namespace {

framework::Update update_of(const PendingUpdate& pending) {
  framework::Update update;
  update.version = pending.version;
  update.current_version = pending.current_version;
  update.download_url = pending.download_url;
  update.signature = pending.signature;
  return update;
}

}  // namespace

bool updater_install_pending(const framework::App& app) {
  auto& state = app.state<UpdaterState>();
  std::optional<PendingUpdate> taken;
  taken.swap(*state.pending.lock());
  if (!taken) return false;
  log::info(kUpdaterLog, "installing update {}", taken->version);

  auto* facility = app.facility<framework::Updater>();
  framework::Result<void> installed = framework::fail("the updater isn't registered");
  if (facility) {
    const auto update = update_of(*taken);
    if (auto verified = facility->verify(update, taken->installer); !verified) {
      // Bytes that no longer match their signature are never worth another try.
      log::error(kUpdaterLog, "update install failed: {}", verified.error().message);
      return false;
    }
    installed = facility->install(update, taken->installer);
  }
  if (installed) return true;
  log::error(kUpdaterLog, "update install failed: {}", installed.error().message);
  // Kept for the next attempt ("Try again", the countdown, the exit), unless a download made meanwhile
  // brought a newer one.
  if (auto pending = state.pending.lock(); !pending->has_value()) *pending = std::move(taken);
  return false;
}

}  // namespace quorvel::updater
