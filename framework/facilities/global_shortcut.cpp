/*
 * EmulatedHotkeys plays the operating system, holding the shortcuts this program registered and
 * those marked as taken by others, and raises press and release events to one sink.
 * GlobalShortcuts keeps its own set of held shortcuts and runs register and unregister on the main
 * thread through the core. At init it installs a sink that posts each event to the main loop,
 * where the handler runs with the App. Destruction clears the sink.
 */
#include "framework/facilities/global_shortcut.hpp"

#include "framework/detail/app_core.hpp"

namespace quorvel::framework {

// ---- EmulatedHotkeys

Result<void> EmulatedHotkeys::register_hotkey(const Accelerator& shortcut) {
  std::lock_guard held(mutex_);
  // A shortcut taken by another application and one already registered here fail alike.
  if (taken_.contains(shortcut) || registered_.contains(shortcut)) {
    return fail(shortcut.text() + " is already registered by another application");
  }
  registered_.insert(shortcut);
  return {};
}

Result<void> EmulatedHotkeys::unregister_hotkey(const Accelerator& shortcut) {
  std::lock_guard held(mutex_);
  // An erase count of zero means the shortcut was not registered.
  if (registered_.erase(shortcut) == 0) return fail(shortcut.text() + " is not registered");
  return {};
}

void EmulatedHotkeys::set_sink(std::function<void(const ShortcutEvent&)> sink) {
  std::lock_guard held(mutex_);
  sink_ = std::move(sink);
}

void EmulatedHotkeys::take(const Accelerator& shortcut) {
  std::lock_guard held(mutex_);
  taken_.insert(shortcut);
}

// The sink is copied under the lock and called outside it. The result is false only for an
// unregistered shortcut, and true even when no sink is set.
bool EmulatedHotkeys::raise(const Accelerator& shortcut, ShortcutState state) {
  std::function<void(const ShortcutEvent&)> sink;
  {
    std::lock_guard held(mutex_);
    if (!registered_.contains(shortcut)) return false;
    sink = sink_;
  }
  if (sink) sink(ShortcutEvent{shortcut, state});
  return true;
}

bool EmulatedHotkeys::press(const Accelerator& shortcut) {
  return raise(shortcut, ShortcutState::pressed);
}

bool EmulatedHotkeys::release(const Accelerator& shortcut) {
  return raise(shortcut, ShortcutState::released);
}

std::set<Accelerator> EmulatedHotkeys::registered() const {
  std::lock_guard held(mutex_);
  return registered_;
}

// ---- GlobalShortcuts

GlobalShortcuts::GlobalShortcuts(ShortcutHandler handler, std::shared_ptr<HotkeyBackend> backend)
    : handler_(std::move(handler)), backend_(std::move(backend)) {}

GlobalShortcuts::~GlobalShortcuts() {
  shutdown();
}

Result<void> GlobalShortcuts::init(const App& app) {
  core_ = app.core();
  std::weak_ptr<detail::AppCore> weak = core_;
  ShortcutHandler handler = handler_;
  // The sink captures the weak core and a copy of the handler, not `this`; events from any thread
  // are posted to the main loop, and are dropped when the application is gone, the handler is
  // empty or the loop refuses the post.
  backend_->set_sink([weak, handler](const ShortcutEvent& event) {
    auto core = weak.lock();
    if (!core || !handler) return;
    core->loop.post([weak, handler, event] {
      // The core is locked again because the application may end between the post and the run.
      if (auto core = weak.lock()) handler(core->app(), event.shortcut, event);
    });
  });
  return {};
}

void GlobalShortcuts::shutdown() {
  // An empty sink means backend events after this reach nobody.
  backend_->set_sink({});
}

Result<Accelerator> GlobalShortcuts::parse(std::string_view text) {
  auto parsed = parse_accelerator(text);
  // The parser's error text becomes the Error's message.
  if (!parsed) return fail(parsed.error());
  return *parsed;
}

template <class T, class F>
Result<T> GlobalShortcuts::on_main(F&& work) {
  auto core = core_.lock();
  if (!core) return work();  // not built into an application: the caller's thread is the only one
  return core->on_main<T>(std::forward<F>(work));
}

Result<void> GlobalShortcuts::register_shortcut(const Accelerator& shortcut) {
  return on_main<void>([&]() -> Result<void> {
    {
      std::lock_guard held(mutex_);
      // The facility's own set is checked first, so a second registration fails without asking the
      // backend. The lock is released across the backend call and taken again to insert.
      if (held_.contains(shortcut)) return fail(shortcut.text() + " is already registered");
    }
    // A backend failure leaves held_ unchanged.
    if (auto done = backend_->register_hotkey(shortcut); !done) return done;
    std::lock_guard held(mutex_);
    held_.insert(shortcut);
    return {};
  });
}

Result<void> GlobalShortcuts::unregister(const Accelerator& shortcut) {
  return on_main<void>([&]() -> Result<void> {
    {
      std::lock_guard held(mutex_);
      // The shortcut leaves held_ before the backend is asked, so it is forgotten here even when
      // the backend then reports an error.
      if (held_.erase(shortcut) == 0) return fail(shortcut.text() + " is not registered");
    }
    return backend_->unregister_hotkey(shortcut);
  });
}

Result<void> GlobalShortcuts::unregister_all() {
  return on_main<void>([&]() -> Result<void> {
    std::set<Accelerator> all;
    {
      std::lock_guard held(mutex_);
      // The swap empties held_ at once; every shortcut is still tried, and the first error is the
      // result.
      all.swap(held_);
    }
    Result<void> outcome;
    for (const auto& shortcut : all) {
      if (auto done = backend_->unregister_hotkey(shortcut); !done && outcome) outcome = done;
    }
    return outcome;
  });
}

// Answers from the facility's own set only, not from the backend; any thread.
bool GlobalShortcuts::is_registered(const Accelerator& shortcut) const {
  std::lock_guard held(mutex_);
  return held_.contains(shortcut);
}

}  // namespace quorvel::framework
