#pragma once

// Global shortcuts: key combinations that reach the program whichever program has the focus. The facility has
// one handler, which hears every press and release of every registered shortcut on the main thread.
// Registration runs on the main thread (the system's hot keys belong to it) and the caller waits for it.
//
// Here the keyboard is emulated: a test (or the demo) presses and releases combinations, and can mark some as
// taken by other programs, whose registration then fails.

#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "framework/accelerator.hpp"
#include "framework/facility.hpp"

namespace quorvel::framework {

enum class ShortcutState { pressed, released };

struct ShortcutEvent {
  Accelerator shortcut;
  ShortcutState state = ShortcutState::pressed;
};

class HotkeyBackend {
 public:
  virtual ~HotkeyBackend() = default;
  // Main thread. Fails when another program holds the combination.
  virtual Result<void> register_hotkey(const Accelerator& shortcut) = 0;
  virtual Result<void> unregister_hotkey(const Accelerator& shortcut) = 0;
  // Receives presses and releases of registered combinations, on any thread.
  virtual void set_sink(std::function<void(const ShortcutEvent&)> sink) = 0;
};

class EmulatedHotkeys final : public HotkeyBackend {
 public:
  Result<void> register_hotkey(const Accelerator& shortcut) override;
  Result<void> unregister_hotkey(const Accelerator& shortcut) override;
  void set_sink(std::function<void(const ShortcutEvent&)> sink) override;

  // Another program holds `shortcut` from now on.
  void take(const Accelerator& shortcut);
  // The user presses or releases a combination; only registered ones reach the program. False otherwise.
  bool press(const Accelerator& shortcut);
  bool release(const Accelerator& shortcut);
  std::set<Accelerator> registered() const;

 private:
  bool raise(const Accelerator& shortcut, ShortcutState state);
  mutable std::mutex mutex_;
  std::set<Accelerator> taken_;
  std::set<Accelerator> registered_;
  std::function<void(const ShortcutEvent&)> sink_;
};

using ShortcutHandler = std::function<void(const App&, const Accelerator&, const ShortcutEvent&)>;

class GlobalShortcuts final : public Facility {
 public:
  explicit GlobalShortcuts(ShortcutHandler handler,
                           std::shared_ptr<HotkeyBackend> backend = std::make_shared<EmulatedHotkeys>());
  ~GlobalShortcuts() override;

  std::string_view name() const override { return "global-shortcut"; }
  Result<void> init(const App& app) override;
  void shutdown() override;

  // The accelerator syntax of accelerator.hpp.
  static Result<Accelerator> parse(std::string_view text);
  // Any thread. Fails when this program or another holds it already.
  Result<void> register_shortcut(const Accelerator& shortcut);
  Result<void> unregister(const Accelerator& shortcut);
  // Releases every shortcut this program holds; the first failure is returned after all were tried.
  Result<void> unregister_all();
  bool is_registered(const Accelerator& shortcut) const;
  HotkeyBackend& backend() { return *backend_; }

 private:
  template <class T, class F>
  Result<T> on_main(F&& work);

  ShortcutHandler handler_;
  std::shared_ptr<HotkeyBackend> backend_;
  std::weak_ptr<detail::AppCore> core_;
  mutable std::mutex mutex_;
  std::set<Accelerator> held_;
};

}  // namespace quorvel::framework
