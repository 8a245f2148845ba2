#include "src/updater/check.hpp"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "base/crypto.hpp"
#include "base/log.hpp"
#include "base/semver.hpp"
#include "base/url.hpp"
#include "framework/facilities/updater.hpp"
#include "runtime/runtime.hpp"
#include "src/http.hpp"
#include "src/installation_id.hpp"
#include "src/notify/toast.hpp"
#include "src/prefs/prefs_store.hpp"
#include "src/updater/background.hpp"
#include "src/updater/install.hpp"
#include "src/updater/updater_state.hpp"

namespace quorvel::updater {

namespace {

const UpdateCheckResult kNotAvailable{};

std::string channel_of(ConfigState& config_state, const config::RuntimeConfig& config) {
  const auto& managed = config.managed;
  if (std::find(managed.begin(), managed.end(), "UpdateChannel") != managed.end())
    return config.update_channel;
  return config_state.prefs.lock()->update_channel;
}

// The updater for this check's manifest, or the reason it cannot be had.
std::expected<framework::UpdateChecker, std::string> checker_for(const framework::App& app,
                                                                 std::string_view channel) {
  // The channel is the user's or the administrator's text: anything but a plain name could point the path
  // elsewhere on the download host.
  if (!updater_channel_is_plain(channel))
    return std::unexpected(std::string("the update channel isn't a plain name"));
  const auto url =
      fmt::format("https://{}/desktop/{}/latest.json", app.state<UpdaterState>().update_host, channel);
  if (!base::Url::parse(url)) return std::unexpected(std::string("the manifest URL isn't valid"));
  auto* facility = app.facility<framework::Updater>();
  if (!facility) return std::unexpected(std::string("the updater isn't registered"));
  auto checker = facility->builder().endpoints({url}).header("User-Agent", http_user_agent()).build();
  if (!checker) return std::unexpected(checker.error().message);
  return std::move(*checker);
}

template <class F>
boost::asio::awaitable<std::invoke_result_t<F&, std::stop_token>> blocking(const framework::App& app, F job) {
  auto done = co_await app.runtime().spawn_blocking(std::move(job));
  if (!done) co_return std::unexpected(framework::Error{done.error().what});
  co_return std::move(*done);
}

}  // namespace

nlohmann::ordered_json update_check_result_serialize(const UpdateCheckResult& result) {
  nlohmann::ordered_json json;
  json["available"] = result.available;
  json["version"] =
      result.version ? nlohmann::ordered_json(*result.version) : nlohmann::ordered_json(nullptr);
  json["forced"] = result.forced;
  json["disabled"] = result.disabled;
  return json;
}

unsigned updater_rollout_bucket(std::string_view installation_id) {
  const auto digest = base::sha256(installation_id);
  uint64_t value = 0;
  for (std::size_t i = 0; i < 8; ++i) value = (value << 8) | digest[i];
  return static_cast<unsigned>(value % 100);
}

std::optional<uint64_t> updater_rollout_percent(const nlohmann::json& manifest) {
  if (!manifest.is_object()) return std::nullopt;
  auto found = manifest.find("rolloutPercent");
  if (found == manifest.end() || !found->is_number_unsigned()) return std::nullopt;
  return found->get<uint64_t>();
}

bool updater_is_forced(std::string_view running_version, const nlohmann::json& manifest) {
  if (!manifest.is_object()) return false;
  auto found = manifest.find("minimumVersion");
  if (found == manifest.end() || !found->is_string()) return false;
  auto minimum = base::SemVer::parse(found->get<std::string>());
  auto running = base::SemVer::parse(running_version);
  return minimum && running && *running < *minimum;
}

bool updater_channel_is_plain(std::string_view channel) {
  return !channel.empty() && std::all_of(channel.begin(), channel.end(), [](unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  });
}

boost::asio::awaitable<UpdateCheckResult> updater_run_check(framework::App app, bool interactive) {
  auto& config_state = app.state<ConfigState>();
  const auto config = config_snapshot(config_state);
  if (!config.auto_update) co_return UpdateCheckResult{false, std::nullopt, false, true};

  auto& state = app.state<UpdaterState>();
  auto held = co_await state.check_lock.lock();
  std::optional<std::string> waiting;
  bool waiting_forced = false;
  if (auto pending = state.pending.lock(); pending->has_value()) {
    waiting = (*pending)->version;
    waiting_forced = (*pending)->forced;
  }
  if (waiting) {
    // A forced update still waits when its install failed: it is counted down again, not left waiting for
    // good.
    if (!waiting_forced || state.counting_down.exchange(true))
      co_return UpdateCheckResult{true, *waiting, false, false};
    (void)app.emit("quorvel://update-ready", nlohmann::json{{"version", *waiting}, {"forced", true}});
    app.runtime().spawn(updater_countdown_task(app));
    co_return UpdateCheckResult{true, *waiting, true, false};
  }

  auto checker = checker_for(app, channel_of(config_state, config));
  if (!checker) {
    log::warn(kUpdaterLog, "updater setup failed: {}", checker.error());
    co_return kNotAvailable;
  }
  auto checked = co_await blocking(app, [&](std::stop_token stop) { return checker->check(stop); });
  if (!checked) {
    log::warn(kUpdaterLog, "update check failed: {}", checked.error().message);
    co_return kNotAvailable;
  }
  if (!checked->has_value()) {
    if (interactive) notify::notify_simple_toast(app, "Quorvel is up to date", std::nullopt, std::nullopt);
    co_return kNotAvailable;
  }
  const framework::Update update = std::move(**checked);

  auto id = co_await app.runtime().spawn_blocking([] { return installation_id(); });
  const unsigned bucket = updater_rollout_bucket(id ? *id : std::string());
  const bool forced = updater_is_forced(update.current_version, update.raw_json);
  const auto rollout = updater_rollout_percent(update.raw_json);
  if (!forced && rollout && bucket >= *rollout && !interactive) {
    log::info(kUpdaterLog, "update {} not rolled out to this install yet (bucket {})", update.version,
              bucket);
    co_return kNotAvailable;
  }

  auto bytes = co_await blocking(app, [&](std::stop_token stop) { return checker->download(update, stop); });
  if (!bytes) {
    log::warn(kUpdaterLog, "update download or signature check failed: {}", bytes.error().message);
    co_return kNotAvailable;
  }
  log::info(kUpdaterLog, "update {} downloaded", update.version);
  *state.pending.lock() = PendingUpdate{update.version,
                                        update.current_version,
                                        update.download_url,
                                        update.signature,
                                        update.raw_json.dump(),
                                        std::move(*bytes),
                                        forced};

  if (forced || interactive) {
    (void)app.emit("quorvel://update-ready", nlohmann::json{{"version", update.version}, {"forced", forced}});
  } else {
    updater_spawn_idle_watch(app, update.version);
  }
  if (forced && !state.counting_down.exchange(true)) app.runtime().spawn(updater_countdown_task(app));
  co_return UpdateCheckResult{true, update.version, forced, false};
}

boost::asio::awaitable<commands::Outcome> updater_check(framework::Invocation& call) {
  co_return update_check_result_serialize(co_await updater_run_check(call.app, true));
}

}  // namespace quorvel::updater
