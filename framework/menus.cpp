// Menus and tray icons.

#include <utility>

#include "framework/accelerator.hpp"
#include "framework/app.hpp"
#include "framework/detail/app_core.hpp"

namespace quorvel::framework {

namespace menu {

// Builds a plain value only: nothing native is created, and the accelerator text is not checked
// until create_menu.
MenuEntry item(std::string id, std::string text, bool enabled, std::optional<std::string> accelerator) {
  MenuEntry entry;
  entry.kind = MenuEntry::Kind::item;
  entry.id = std::move(id);
  entry.text = std::move(text);
  entry.enabled = enabled;
  entry.accelerator = std::move(accelerator);
  return entry;
}

MenuEntry check(std::string id, std::string text, bool checked, bool enabled,
                std::optional<std::string> accelerator) {
  // Starts from a plain item so id, text, enabled flag and accelerator are filled the same way,
  // then changes the kind.
  MenuEntry entry = item(std::move(id), std::move(text), enabled, std::move(accelerator));
  entry.kind = MenuEntry::Kind::check;
  entry.checked = checked;
  return entry;
}

MenuEntry predefined(PredefinedItem which) {
  MenuEntry entry;
  entry.kind = MenuEntry::Kind::predefined;
  entry.predefined = which;
  return entry;
}

MenuEntry separator() {
  return predefined(PredefinedItem::separator);
}

MenuEntry submenu(std::string title, std::vector<MenuEntry> entries, bool enabled) {
  MenuEntry entry;
  entry.kind = MenuEntry::Kind::submenu;
  entry.text = std::move(title);
  entry.enabled = enabled;
  entry.children = std::move(entries);
  return entry;
}

}  // namespace menu

namespace {

// Walks the tree depth-first, submenus included, and returns the first accelerator
// parse_accelerator rejects. One bad entry anywhere thus fails the whole menu before any native
// work begins.
std::optional<Error> check_accelerators(const std::vector<MenuEntry>& entries) {
  for (const auto& entry : entries) {
    if (entry.accelerator) {
      if (auto parsed = parse_accelerator(*entry.accelerator); !parsed) {
        return Error{"menu item `" + entry.id + "` has an invalid accelerator: " + parsed.error()};
      }
    }
    if (auto failure = check_accelerators(entry.children)) return failure;
  }
  return std::nullopt;
}

}  // namespace

Result<Menu> App::create_menu(const std::vector<MenuEntry>& entries) const {
  if (auto failure = check_accelerators(entries)) return std::unexpected(*failure);
  // Only the native creation goes through on_main; the accelerator check above runs on the calling
  // thread.
  return core_->on_main<Menu>([&]() -> Result<Menu> {
    auto native = core_->ui.menus->create_menu(entries);
    if (!native) return std::unexpected(from_platform(native.error()));
    return Menu(std::move(*native));
  });
}

Result<TrayIcon> App::create_tray_icon(TrayIconSettings settings) const {
  return core_->on_main<TrayIcon>([&]() -> Result<TrayIcon> {
    // Checked on the main-thread side, so no icon is made for an application that has ended.
    if (core_->torn_down) return fail("the application has ended");
    {
      std::lock_guard held(core_->trays_mutex);
      // Ids are the keys of the trays map; a second icon with an id in use fails here.
      if (core_->trays.contains(settings.id))
        return fail("a tray icon with the id `" + settings.id + "` exists");
    }
    platform::TrayOptions options;
    options.id = settings.id;
    options.icon = settings.icon;
    options.tooltip = settings.tooltip;
    if (settings.menu) options.menu = settings.menu->native();
    options.show_menu_on_left_click = settings.show_menu_on_left_click;
    auto native = core_->ui.menus->create_tray_icon(options);
    if (!native) return std::unexpected(from_platform(native.error()));

    auto entry = std::make_shared<detail::TrayEntry>();
    entry->native = std::move(*native);
    entry->on_event = std::move(settings.on_event);
    std::weak_ptr<detail::AppCore> weak = core_;
    const std::string id = settings.id;
    // The sink holds only a weak pointer and the id, keeping neither the application nor the entry
    // alive. Each event is reposted to the loop and the entry looked up again there, so an icon
    // removed in between gets no callback.
    entry->native->set_event_sink([weak, id](const TrayEvent& event) {
      auto core = weak.lock();
      if (!core) return;
      core->loop.post([weak, id, event] {
        auto core = weak.lock();
        if (!core) return;
        std::shared_ptr<detail::TrayEntry> entry;
        {
          std::lock_guard held(core->trays_mutex);
          auto found = core->trays.find(id);
          if (found != core->trays.end()) entry = found->second;
        }
        if (entry && entry->on_event) entry->on_event(TrayIcon(weak, id), event);
      });
    });
    {
      std::lock_guard held(core_->trays_mutex);
      core_->trays.emplace(id, std::move(entry));
    }
    // Like the sink, the returned handle names the icon by id only; every operation on it finds
    // the entry again.
    return TrayIcon(core_, id);
  });
}

// Answers under the lock alone, without going to the main thread; the returned handle may name an
// icon that is removed before it is used.
std::optional<TrayIcon> App::tray_by_id(std::string_view id) const {
  std::lock_guard held(core_->trays_mutex);
  if (!core_->trays.contains(id)) return std::nullopt;
  return TrayIcon(core_, std::string(id));
}

Result<void> App::remove_tray_icon(std::string_view id) const {
  return core_->on_main<void>([&]() -> Result<void> {
    // Declared before the lock guard, so it is destroyed after the guard releases trays_mutex; if
    // this held the entry's last reference, the entry is released outside the lock.
    std::shared_ptr<detail::TrayEntry> gone;
    std::lock_guard held(core_->trays_mutex);
    auto found = core_->trays.find(id);
    if (found == core_->trays.end()) return fail("no tray icon with the id `" + std::string(id) + "`");
    gone = std::move(found->second);
    core_->trays.erase(found);
    return {};
  });
}

namespace {

// Shared by the TrayIcon setters. It fails once the application is gone; otherwise, on the main
// thread, it looks the id up, copies the entry's shared pointer out under the lock, calls `op` on
// its native icon without holding trays_mutex, and turns a platform error into the framework's.
template <class F>
Result<void> tray_op(const std::weak_ptr<detail::AppCore>& weak, const std::string& id, F&& op) {
  auto core = weak.lock();
  if (!core) return fail("the application has ended");
  return core->on_main<void>([&]() -> Result<void> {
    std::shared_ptr<detail::TrayEntry> entry;
    {
      std::lock_guard held(core->trays_mutex);
      auto found = core->trays.find(id);
      if (found != core->trays.end()) entry = found->second;
    }
    if (!entry) return fail("no tray icon with the id `" + id + "`");
    if (auto done = op(*entry->native); !done) return std::unexpected(from_platform(done.error()));
    return {};
  });
}

}  // namespace

Result<void> TrayIcon::set_menu(std::optional<Menu> menu) const {
  return tray_op(core_, id_, [&](platform::NativeTrayIcon& icon) {
    // An empty optional is passed to the platform as a null menu pointer.
    return icon.set_menu(menu ? menu->native() : nullptr);
  });
}

Result<void> TrayIcon::set_icon(std::optional<Image> image) const {
  return tray_op(core_, id_, [&](platform::NativeTrayIcon& icon) { return icon.set_icon(std::move(image)); });
}

Result<void> TrayIcon::set_tooltip(std::optional<std::string> tooltip) const {
  return tray_op(core_, id_,
                 [&](platform::NativeTrayIcon& icon) { return icon.set_tooltip(std::move(tooltip)); });
}

Result<void> TrayIcon::set_show_menu_on_left_click(bool on) const {
  return tray_op(core_, id_,
                 [&](platform::NativeTrayIcon& icon) { return icon.set_show_menu_on_left_click(on); });
}

}  // namespace quorvel::framework
