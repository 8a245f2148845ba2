#pragma once

// A handle to a window by its label: cheap to copy, usable from any thread. Every operation runs on the main
// thread (inline there, posted and waited for elsewhere) and fails with an Error when the window is gone or
// the platform refuses. Positions and sizes read back are physical pixels.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "framework/error.hpp"
#include "framework/menu.hpp"
#include "framework/types.hpp"

namespace quorvel::framework {

class App;
namespace detail {
class AppCore;
}

using Position = std::variant<PhysicalPosition, LogicalPosition>;
using Size = std::variant<PhysicalSize, LogicalSize>;

class Window {
 public:
  Window(std::weak_ptr<detail::AppCore> core, std::string label)
      : core_(std::move(core)), label_(std::move(label)) {}

  const std::string& label() const { return label_; }
  App app() const;

  Result<void> show() const;
  Result<void> hide() const;
  Result<void> minimize() const;
  Result<void> unminimize() const;
  Result<void> focus() const;
  // Asks the window to close: the window-event handlers hear a close request, which they may prevent;
  // otherwise the window is destroyed. Returns once the request is raised.
  Result<void> close() const;
  // Destroys the window at once, with no close request.
  Result<void> destroy() const;

  Result<bool> is_visible() const;
  Result<bool> is_focused() const;
  Result<bool> is_minimized() const;
  Result<std::string> title() const;
  Result<void> set_title(const std::string& title) const;
  Result<PhysicalPosition> outer_position() const;
  Result<PhysicalSize> inner_size() const;
  Result<PhysicalSize> outer_size() const;
  // Logical values are turned into physical ones with the window's scale factor.
  Result<void> set_position(Position position) const;
  Result<void> set_size(Size size) const;
  Result<double> scale_factor() const;
  Result<std::optional<Monitor>> current_monitor() const;
  Result<std::optional<Monitor>> monitor_from_point(PhysicalPosition point) const;
  Result<PhysicalPosition> cursor_position() const;
  // The zoom factor of the window's web view (1.0 is 100 %).
  Result<void> set_zoom(double factor) const;
  // The badge over the window's taskbar button; none removes it.
  Result<void> set_overlay_icon(std::optional<Image> icon) const;
  // Shows `menu` as a pop-up at `position` of the client area; the choice arrives as a menu event.
  Result<void> popup_menu(const Menu& menu, LogicalPosition position) const;
  // Sends an event to this window's page.
  Result<void> emit(const std::string& event, const Json& payload) const;
  // Hands the window's platform web view to `work` on the main thread.
  Result<void> with_webview(const std::function<void(platform::WebView&)>& work) const;

 private:
  std::weak_ptr<detail::AppCore> core_;
  std::string label_;
};

}  // namespace quorvel::framework
