#pragma once

// The application builder: facilities in the order given, state objects by type (each type once), and the
// program's handlers (commands, the access check, window events, menu events, setup). build() makes the App,
// or fails with a text.

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <typeindex>
#include <utility>
#include <vector>

#include "framework/app.hpp"
#include "framework/bridge.hpp"
#include "framework/facility.hpp"
#include "framework/page_steps.hpp"
#include "framework/types.hpp"

namespace quorvel::framework {

using WindowEventHandler = std::function<void(const Window&, const WindowEvent&)>;
using MenuEventHandler = std::function<void(const App&, const std::string& id)>;
using SetupHandler = std::function<Result<void>(const App&)>;

class Builder {
 public:
  Builder();
  ~Builder();
  Builder(Builder&&) noexcept;
  Builder& operator=(Builder&&) noexcept;

  // The platform to draw on (not owned). Without one, build() makes an emulated desktop of its own.
  Builder& platform(UiPlatform ui);
  // The asynchronous runtime the application owns; without one, build() makes one with the default options.
  // Tests that install a manual clock build their runtime after installing it.
  Builder& runtime(std::unique_ptr<runtime::Runtime> runtime);
  // The command line, the program path first (the deep links of a launch, single instance, restart).
  Builder& args(std::vector<std::string> args);

  Builder& facility(std::unique_ptr<Facility> facility);
  template <class F, class... A>
  Builder& facility(A&&... a) {
    return facility(std::make_unique<F>(std::forward<A>(a)...));
  }

  // Registers a state object; a second object of the same type fails the build.
  template <class T>
  Builder& manage(std::shared_ptr<T> state) {
    return manage_erased(typeid(T), type_name<T>(), std::static_pointer_cast<void>(std::move(state)));
  }

  Builder& on_command(CommandHandler handler);
  Builder& access_check(AccessCheck check);
  Builder& on_window_event(WindowEventHandler handler);
  Builder& on_menu_event(MenuEventHandler handler);
  // The setup step: runs once on the main thread when the loop starts, before the ready event; an installed
  // step replaces the one before. An error ends the process.
  Builder& setup(SetupHandler handler);
  // The steps of the emulated page's script that act as the user outside the pages (page_script.hpp).
  Builder& page_user_steps(PageUserSteps steps);

  // Builds the application: initialises the facilities in order. Main thread: the calling thread becomes the
  // main thread. Fails with a text (a state type managed twice, a facility that failed).
  std::expected<App, std::string> build(Config config);

 private:
  template <class T>
  static std::string type_name() {
    return demangle(typeid(T).name());
  }
  static std::string demangle(const char* name);
  Builder& manage_erased(std::type_index type, std::string name, std::shared_ptr<void> state);

  struct Parts;
  std::unique_ptr<Parts> parts_;
};

}  // namespace quorvel::framework
