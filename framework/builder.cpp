/*
 * Gathers an application's parts through chained setters into a private holder, then build() moves
 * them all into a new shared core. Each setter replaces what the one before set, except
 * facilities, which accumulate in order, and state objects, where a second object of one type
 * records an error instead. build() reports only the first recorded error, supplies an emulated
 * desktop and a default runtime when none were given, routes menu choices through the main loop,
 * and initialises each facility in order. A facility that fails tears the core down and fails the
 * build.
 */
#include "framework/builder.hpp"

#include <cxxabi.h>

#include <cstdlib>
#include <map>
#include <utility>

#include "framework/detail/app_core.hpp"
#include "platform/emulated/menu_tray.hpp"
#include "platform/emulated/webview.hpp"
#include "runtime/runtime.hpp"

namespace quorvel::framework {

// states holds type-erased objects keyed by their type, and state_names the readable name for the
// same key; errors collects registration faults until build().
struct Builder::Parts {
  UiPlatform ui;
  std::unique_ptr<runtime::Runtime> runtime;
  std::vector<std::string> args;
  std::vector<std::unique_ptr<Facility>> facilities;
  std::map<std::type_index, std::shared_ptr<void>> states;
  std::map<std::type_index, std::string> state_names;
  std::vector<std::string> errors;
  CommandHandler command_handler;
  AccessCheck access_check;
  WindowEventHandler window_handler;
  MenuEventHandler menu_handler;
  SetupHandler setup;
  PageUserSteps page_user_steps;
};

Builder::Builder() : parts_(std::make_unique<Parts>()) {}
Builder::~Builder() = default;
Builder::Builder(Builder&&) noexcept = default;
Builder& Builder::operator=(Builder&&) noexcept = default;

std::string Builder::demangle(const char* name) {
  int status = 0;
  // The demangler allocates its result with malloc, hence the free below; any nonzero status keeps
  // the raw name from typeid.
  char* readable = abi::__cxa_demangle(name, nullptr, nullptr, &status);
  std::string out = status == 0 && readable ? readable : name;
  std::free(readable);
  return out;
}

Builder& Builder::platform(UiPlatform ui) {
  parts_->ui = ui;
  return *this;
}

Builder& Builder::runtime(std::unique_ptr<runtime::Runtime> runtime) {
  parts_->runtime = std::move(runtime);
  return *this;
}

Builder& Builder::args(std::vector<std::string> args) {
  parts_->args = std::move(args);
  return *this;
}

Builder& Builder::facility(std::unique_ptr<Facility> facility) {
  parts_->facilities.push_back(std::move(facility));
  return *this;
}

Builder& Builder::manage_erased(std::type_index type, std::string name, std::shared_ptr<void> state) {
  // The first object registered for a type stays; the duplicate is only noted, so the chain of
  // setters carries on and the failure surfaces in build().
  if (parts_->states.contains(type)) {
    parts_->errors.push_back("state `" + name + "` is registered twice");
  } else {
    parts_->states.emplace(type, std::move(state));
    parts_->state_names.emplace(type, std::move(name));
  }
  return *this;
}

Builder& Builder::on_command(CommandHandler handler) {
  parts_->command_handler = std::move(handler);
  return *this;
}

Builder& Builder::access_check(AccessCheck check) {
  parts_->access_check = std::move(check);
  return *this;
}

Builder& Builder::on_window_event(WindowEventHandler handler) {
  parts_->window_handler = std::move(handler);
  return *this;
}

Builder& Builder::on_menu_event(MenuEventHandler handler) {
  parts_->menu_handler = std::move(handler);
  return *this;
}

Builder& Builder::setup(SetupHandler handler) {
  parts_->setup = std::move(handler);
  return *this;
}

Builder& Builder::page_user_steps(PageUserSteps steps) {
  parts_->page_user_steps = std::move(steps);
  return *this;
}

std::expected<App, std::string> Builder::build(Config config) {
  if (!parts_->errors.empty()) return std::unexpected(parts_->errors.front());
  auto core = std::make_shared<detail::AppCore>();
  core->config = std::move(config);
  core->args = std::move(parts_->args);
  core->ui = parts_->ui;
  // Both pointers are replaced when either is missing. The menus take the desktop by reference, so
  // the desktop is declared first; owned_platform ties the pair's lifetime to the core.
  if (!core->ui.windows || !core->ui.menus) {
    // No platform given: the emulated desktop, kept by the application.
    struct Emulated {
      platform::emulated::EmulatedDesktop desktop;
      platform::emulated::EmulatedMenus menus{desktop};
    };
    auto emulated = std::make_shared<Emulated>();
    core->ui = {&emulated->desktop, &emulated->menus};
    core->owned_platform = emulated;
  }
  core->runtime = parts_->runtime ? std::move(parts_->runtime) : std::make_unique<runtime::Runtime>();
  core->states = std::move(parts_->states);
  core->state_names = std::move(parts_->state_names);
  core->facilities = std::move(parts_->facilities);
  core->command_handler = std::move(parts_->command_handler);
  core->access_check = std::move(parts_->access_check);
  core->window_handler = std::move(parts_->window_handler);
  core->menu_handler = std::move(parts_->menu_handler);
  core->setup = std::move(parts_->setup);
  core->page_user_steps = std::move(parts_->page_user_steps);

  std::weak_ptr<detail::AppCore> weak = core;
  // The sink holds the core weakly so the platform cannot keep it alive. The choice is posted to
  // the loop so the menu handler runs on the main thread, and the core is locked again inside the
  // task because it may be gone by the time the task runs.
  core->ui.menus->set_choice_sink([weak](const std::string& id) {
    auto core = weak.lock();
    if (!core) return;
    core->loop.post([weak, id] {
      auto core = weak.lock();
      if (core && core->menu_handler) core->menu_handler(core->app(), id);
    });
  });

  App app(core);
  // Facilities start in registration order; the first failure stops the loop, so the ones after it
  // never run init. The text reads "facility <name> failed: <message>".
  for (const auto& facility : core->facilities) {
    if (auto ready = facility->init(app); !ready) {
      std::string message = "facility " + std::string(facility->name()) + " failed: " + ready.error().message;
      core->teardown();
      return std::unexpected(std::move(message));
    }
  }
  return app;
}

}  // namespace quorvel::framework
