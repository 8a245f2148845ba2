#include "src/app_handle.hpp"

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

namespace quorvel {

namespace {

// The handle lives on the heap and is published by pointer: a reader that loads the pointer can copy the
// handle without a lock, and nothing frees it while the process runs.
std::atomic<const framework::App*> slot{nullptr};

// Handles the tests forgot: kept reachable, since a system thread may still be copying one.
std::mutex retired_mutex;
std::vector<std::unique_ptr<const framework::App>> retired;

}  // namespace

bool app_handle_global_set(const framework::App& app) {
  auto copy = std::make_unique<const framework::App>(app);
  const framework::App* expected = nullptr;
  if (!slot.compare_exchange_strong(expected, copy.get(), std::memory_order_acq_rel)) return false;
  copy.release();
  return true;
}

std::optional<framework::App> app_handle_global() {
  const framework::App* app = slot.load(std::memory_order_acquire);
  if (!app) return std::nullopt;
  return *app;
}

void app_handle_global_forget_for_tests() {
  const framework::App* old = slot.exchange(nullptr, std::memory_order_acq_rel);
  if (!old) return;
  std::lock_guard held(retired_mutex);
  retired.emplace_back(old);
}

}  // namespace quorvel
