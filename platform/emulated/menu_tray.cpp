/*
 * Emulates menus and tray icons: menus are fixed entry lists, pop-ups and tray state are recorded,
 * and test-side calls act as the user opening, choosing from or dismissing a menu. Each tray icon
 * object shares a TrayRecord with the EmulatedMenus list, so the record outlives the icon;
 * destroying the icon marks the record removed and drops its sink, and lookups skip removed
 * records. All recorded state is guarded by EmulatedMenus::mutex_. Sinks are copied under that
 * lock and called after it is released, so a sink may call back into these objects.
 */
#include "platform/emulated/menu_tray.hpp"

#include <utility>

namespace quorvel::platform::emulated {

namespace {

class EmulatedMenu final : public NativeMenu {
 public:
  explicit EmulatedMenu(std::vector<MenuEntry> entries) : entries_(std::move(entries)) {}
  const std::vector<MenuEntry>& entries() const override { return entries_; }

 private:
  std::vector<MenuEntry> entries_;
};

// Depth-first search: a disabled submenu hides all its children, and only enabled item or check
// entries match. It returns at the first match.
bool has_enabled_item(const std::vector<MenuEntry>& entries, std::string_view id) {
  for (const auto& entry : entries) {
    if (entry.kind == MenuEntry::Kind::submenu) {
      if (entry.enabled && has_enabled_item(entry.children, id)) return true;
    } else if ((entry.kind == MenuEntry::Kind::item || entry.kind == MenuEntry::Kind::check) &&
               entry.id == id && entry.enabled) {
      return true;
    }
  }
  return false;
}

}  // namespace

struct EmulatedMenus::TrayRecord {
  TrayIconState state;
  std::function<void(const TrayEvent&)> sink;
};

class EmulatedTrayIcon final : public NativeTrayIcon {
 public:
  EmulatedTrayIcon(EmulatedMenus& menus, std::shared_ptr<EmulatedMenus::TrayRecord> record)
      : menus_(menus), record_(std::move(record)) {}
  // The record stays in trays_ after the icon goes. Marking it removed hides it from tray() and
  // click_tray(), and clearing the sink stops later clicks from reaching this icon's handler.
  ~EmulatedTrayIcon() override {
    std::lock_guard held(menus_.mutex_);
    record_->state.removed = true;
    record_->sink = {};
  }

  UiResult<void> set_menu(std::shared_ptr<NativeMenu> menu) override {
    return change("tray.set_menu", [&](TrayIconState& s) { s.menu = std::move(menu); });
  }
  UiResult<void> set_icon(std::optional<Image> icon) override {
    return change("tray.set_icon", [&](TrayIconState& s) { s.icon = std::move(icon); });
  }
  UiResult<void> set_tooltip(std::optional<std::string> tooltip) override {
    return change("tray.set_tooltip", [&](TrayIconState& s) { s.tooltip = std::move(tooltip); });
  }
  UiResult<void> set_show_menu_on_left_click(bool on) override {
    return change("tray.set_show_menu_on_left_click",
                  [&](TrayIconState& s) { s.show_menu_on_left_click = on; });
  }
  // Unlike the setters, this has no failure switch and always takes effect.
  void set_event_sink(std::function<void(const TrayEvent&)> sink) override {
    std::lock_guard held(menus_.mutex_);
    record_->sink = std::move(sink);
  }

 private:
  template <class F>
  UiResult<void> change(std::string_view op, F&& apply) {
    // The switch is checked before the lock, with the icon's id as subject. A failing change
    // leaves the state exactly as it was.
    if (auto failure = menus_.desktop_.failures().check(op, record_->state.id))
      return std::unexpected(*failure);
    std::lock_guard held(menus_.mutex_);
    apply(record_->state);
    return {};
  }

  EmulatedMenus& menus_;
  std::shared_ptr<EmulatedMenus::TrayRecord> record_;
};

EmulatedMenus::EmulatedMenus(EmulatedDesktop& desktop) : desktop_(desktop) {}
EmulatedMenus::~EmulatedMenus() = default;

UiResult<std::shared_ptr<NativeMenu>> EmulatedMenus::create_menu(const std::vector<MenuEntry>& entries) {
  if (auto failure = desktop_.failures().check("menu.create")) return std::unexpected(*failure);
  // Each item is created on its own, as the native calls are; the first that fails fails the menu.
  std::function<std::optional<PlatformError>(const std::vector<MenuEntry>&)> create_items =
      [&](const std::vector<MenuEntry>& items) -> std::optional<PlatformError> {
    for (const auto& entry : items) {
      if (auto failure = desktop_.failures().check("menu.item", entry.id)) return failure;
      if (entry.kind == MenuEntry::Kind::submenu) {
        if (auto failure = create_items(entry.children)) return failure;
      }
    }
    return std::nullopt;
  };
  if (auto failure = create_items(entries)) return std::unexpected(*failure);
  return std::shared_ptr<NativeMenu>(std::make_shared<EmulatedMenu>(entries));
}

UiResult<void> EmulatedMenus::popup(NativeWindow& window, std::shared_ptr<NativeMenu> menu,
                                    LogicalPosition position) {
  // The subject and the recorded window name are the webview's name when it is an emulated one,
  // and empty otherwise.
  auto* webview = dynamic_cast<EmulatedWebView*>(&window.webview());
  const std::string name = webview ? webview->name() : std::string();
  if (auto failure = desktop_.failures().check("menu.popup", name)) return std::unexpected(*failure);
  std::lock_guard held(mutex_);
  // Every pop-up is kept in order, and the newest replaces whatever menu was open.
  popups_.push_back({name, position, menu});
  open_ = std::move(menu);
  return {};
}

UiResult<std::unique_ptr<NativeTrayIcon>> EmulatedMenus::create_tray_icon(const TrayOptions& options) {
  if (auto failure = desktop_.failures().check("tray.create", options.id)) return std::unexpected(*failure);
  auto record = std::make_shared<TrayRecord>();
  record->state = {options.id, options.icon, options.tooltip, options.menu, options.show_menu_on_left_click};
  {
    std::lock_guard held(mutex_);
    // Records are never taken out of trays_, so an id can appear again after its earlier icon was
    // removed.
    trays_.push_back(record);
  }
  return std::unique_ptr<NativeTrayIcon>(std::make_unique<EmulatedTrayIcon>(*this, std::move(record)));
}

void EmulatedMenus::set_choice_sink(std::function<void(const std::string&)> sink) {
  std::lock_guard held(mutex_);
  sink_ = std::move(sink);
}

std::vector<MenuPopup> EmulatedMenus::popups() const {
  std::lock_guard held(mutex_);
  return popups_;
}

std::optional<TrayIconState> EmulatedMenus::tray(std::string_view id) const {
  std::lock_guard held(mutex_);
  // Searched from the newest, so when several live records share an id, the latest one created is
  // reported.
  for (auto it = trays_.rbegin(); it != trays_.rend(); ++it) {
    if ((*it)->state.id == id && !(*it)->state.removed) return (*it)->state;
  }
  return std::nullopt;
}

std::shared_ptr<NativeMenu> EmulatedMenus::open_menu() const {
  std::lock_guard held(mutex_);
  return open_;
}

bool EmulatedMenus::click_tray(std::string_view id, TrayEvent event) {
  std::function<void(const TrayEvent&)> sink;
  {
    std::lock_guard held(mutex_);
    std::shared_ptr<TrayRecord> record;
    for (const auto& tray : trays_) {
      if (tray->state.id == id && !tray->state.removed) record = tray;
    }
    if (!record) return false;
    // Only a button release of a click opens the menu: a right release always, a left one only
    // with show_menu_on_left_click set. Any other event changes nothing but still reaches the
    // sink.
    const bool opens = event.kind == TrayEvent::Kind::click && event.state == ButtonState::up &&
                       (event.button == MouseButton::right ||
                        (event.button == MouseButton::left && record->state.show_menu_on_left_click));
    // An icon without a menu opens nothing and leaves any open menu as it is.
    if (opens && record->state.menu) open_ = record->state.menu;
    sink = record->sink;
  }
  if (sink) sink(event);
  return true;
}

bool EmulatedMenus::choose(std::string_view id) {
  std::function<void(const std::string&)> sink;
  {
    std::lock_guard held(mutex_);
    // Nothing changes when no menu is open or the id is not an enabled item in it. On success, the
    // menu closes before the sink hears the id.
    if (!open_ || !has_enabled_item(open_->entries(), id)) return false;
    open_.reset();
    sink = sink_;
  }
  if (sink) sink(std::string(id));
  return true;
}

void EmulatedMenus::dismiss() {
  std::lock_guard held(mutex_);
  open_.reset();
}

}  // namespace quorvel::platform::emulated
