#include "src/tray/tray.hpp"
#include "src/windows/main_window.hpp"

namespace quorvel::tray {

void tray_icon_click(const framework::App& app, const TrayIconEvent& event) {
  // Right clicks open the tray menu; only a left release acts here.
  if (event.kind != TrayIconEvent::Kind::click || event.button != framework::MouseButton::left ||
      event.state != framework::ButtonState::up) {
    return;
  }
  auto main = app.window("main");
  if (!main) {
    windows::window_show_main(app);
    return;
  }
  // A main window behind other windows is visible but not focused: it comes forward rather than hiding.
  if (main->is_visible().value_or(false) && main->is_focused().value_or(false)) {
    windows::window_hide_main(app, *main);
  } else {
    windows::window_show_main(app);
  }
}

}  // namespace quorvel::tray
