#include "src/windows/popout.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "base/log.hpp"
#include "base/uuid.hpp"
#include "src/config/init_script.hpp"
#include "src/windows/main_window.hpp"
#include "src/windows/security.hpp"
#include "src/windows/windows_state.hpp"

namespace quorvel::windows {

namespace {

// Builds pop-out windows and the addresses they load. window_open_popout refuses routes that could
// escape the web UI's path, picks a unique label, and sizes and places the window from saved
// geometry or from the cascade around the main window. The window is built hidden with the shared
// background and init script, then hardened. popout_url turns the route into a same-origin
// address, escaping any byte that a URL path, query or fragment may not carry as it is.
constexpr std::string_view kLog = "quorvel_desktop_lib::windows";
constexpr platform::LogicalSize kDefaultSize{1000, 720};
constexpr platform::LogicalSize kMinSize{960, 600};
constexpr double kCascadeStep = 24;
constexpr uint64_t kCascadeLength = 10;

bool route_allowed(std::string_view route) {
  // A leading "//" would read as another host, and ".." could climb out of the route's path, so
  // both are refused.
  return !route.empty() && route.front() == '/' && !route.starts_with("//") &&
         route.find("..") == std::string_view::npos;
}

bool is_hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Characters a URL's path, query and fragment may carry as they are.
bool keeps_as_is(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  // These are the unreserved and sub-delimiter characters plus ":", "@", "/" and "?", which a URL
  // may carry unescaped.
  return std::string_view("-._~!$&'()*+,;=:@/?").find(c) != std::string_view::npos;
}

int32_t truncate_to_i32(double value) {
  if (std::isnan(value)) return 0;
  constexpr double lo = std::numeric_limits<int32_t>::min();
  constexpr double hi = std::numeric_limits<int32_t>::max();
  // NaN becomes 0, and values outside the int32 range are clamped before the fraction is dropped.
  return static_cast<int32_t>(std::trunc(std::clamp(value, lo, hi)));
}

// ((n mod 10) + 1) steps of 24 logical pixels right and down of the main window's corner; none when the main
// window is missing or cannot be asked.
std::optional<platform::LogicalPosition> cascade_position(const framework::App& app, uint64_t n) {
  auto main = app.window(kMainLabel);
  if (!main) return std::nullopt;
  auto corner = main->outer_position();
  auto scale = main->scale_factor();
  if (!corner || !scale || *scale <= 0) return std::nullopt;
  // The step is whole physical pixels. For n = 12 at scale 1.5: truncate(24 × 1.5) = 36 and (12
  // mod 10 + 1) = 3, so the offset is 108; dividing by the scale turns the corner plus offset back
  // into logical units.
  const double offset = double((n % kCascadeLength) + 1) * truncate_to_i32(kCascadeStep * *scale);
  return platform::LogicalPosition{(corner->x + offset) / *scale, (corner->y + offset) / *scale};
}

// A saved size that is not a finite number counts as too small.
double at_least(double value, double minimum) {
  // NaN and infinities fail the finite test and fall back to the minimum.
  return std::isfinite(value) && value >= minimum ? value : minimum;
}

}  // namespace

std::string popout_url(std::string_view route) {
  std::string url(framework::kAppOrigin);
  static constexpr char kHex[] = "0123456789ABCDEF";
  bool in_fragment = false;
  for (std::size_t i = 0; i < route.size(); ++i) {
    const char c = route[i];
    // An existing "%XX" with two hex digits is kept as it is; a lone "%" or "%zz" becomes "%25".
    const bool escape = c == '%' && i + 2 < route.size() && is_hex(route[i + 1]) && is_hex(route[i + 2]);
    // Only the first "#" starts the fragment; a later one is escaped. For example "/a b#x#y"
    // becomes the origin plus "/a%20b#x%23y".
    if (keeps_as_is(c) || escape || (c == '#' && !in_fragment)) {
      in_fragment = in_fragment || c == '#';
      url += c;
    } else {
      // Each byte of a multi-byte UTF-8 character is escaped on its own, in uppercase hex.
      const auto byte = static_cast<unsigned char>(c);
      url += '%';
      url += kHex[byte >> 4];
      url += kHex[byte & 0xF];
    }
  }
  return url;
}

std::expected<std::string, CommandError> window_open_popout(
    const framework::App& app, std::string route, std::optional<std::string> title,
    std::optional<prefs::SavedPopoutWindow> geometry) {
  if (!route_allowed(route)) {
    return std::unexpected(command_error_new(error_code::kNotAllowed, "That page can't be popped out."));
  }
  const std::string label = std::string(kPopoutPrefix) + base::Uuid::new_v4().simple();
  // The counter advances even when saved geometry is used, so the cascade index counts every
  // pop-out opened.
  const uint64_t n = app.state<WindowsState>().popout_counter.fetch_add(1);
  const BackgroundColor background = window_background_color(app);

  framework::WindowSettings settings;
  settings.label = label;
  settings.title = title.value_or("Quorvel");
  settings.url = popout_url(route);
  settings.inner_size = kDefaultSize;
  settings.min_inner_size = kMinSize;
  settings.visible = false;
  settings.decorations = false;
  settings.background_color = background.color;
  settings.theme = background.dark ? platform::Theme::dark : platform::Theme::light;
  if (geometry) {
    settings.inner_size = {at_least(geometry->width, kMinSize.width),
                           at_least(geometry->height, kMinSize.height)};
    // A saved position is used only when both coordinates are finite; otherwise no position is
    // set.
    if (std::isfinite(geometry->x) && std::isfinite(geometry->y)) {
      settings.position = platform::LogicalPosition{geometry->x, geometry->y};
    }
  } else {
    // When main is missing or cannot report its corner, this is empty and no position is set.
    settings.position = cascade_position(app, n);
  }
  config::config_init_script(app, settings);

  auto window = app.create_window(std::move(settings));
  if (!window) return std::unexpected(command_error_from_platform(window.error().message));
  security_harden_webview(*window);
  // The label is answered only after the window exists; it shows itself when its web UI calls
  // app_ready.
  return label;
}

runtime::asio::awaitable<void> window_new_window_task(framework::App app, std::string route) {
  if (auto opened = window_open_popout(app, std::move(route), std::nullopt, std::nullopt); !opened) {
    log::warn(kLog, "couldn't open a new window: {}", opened.error().message);
  }
  co_return;
}

}  // namespace quorvel::windows
