#pragma once

// Toasts of the program: each is described by a ToastSpec and shown for the application user model id
// "com.quorvel.desktop" in the group "quorvel", so a toast with the same tag replaces the earlier one.
// Plain message toasts (no buttons) go through notify_simple_toast.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/app.hpp"

namespace quorvel::notify {

inline constexpr std::string_view kToastAppId = "com.quorvel.desktop";
inline constexpr std::string_view kToastGroup = "quorvel";

// Only Reply changes the rendering: it adds the reply box and ties the button to it.
enum class ToastActionKind { plain, reply, snooze, open, answer, decline };
enum class ToastAudio { silent, standard, call };

struct ToastAction {
  std::string id;
  std::string label;
  bool destructive = false;
  ToastActionKind kind = ToastActionKind::plain;
};

struct ToastSpec {
  // 16 lower-case hex characters (toast_tag).
  std::string tag;
  std::string title;
  // Buttons and the body click, in order.
  std::vector<ToastAction> actions;
  std::optional<std::string> notification_id;
  std::optional<std::string> body;
  bool is_call = false;
  ToastAudio audio = ToastAudio::standard;
};

// The tag of a toast: the first 8 bytes of the SHA-256 digest of `text` as 16 lower-case hex characters.
std::string toast_tag(std::string_view text);
// "&", then "<", ">", double and single quotes, as XML entities.
std::string xml_escape(std::string_view text);
// False for the ids "open" and "summary" (the body click), true for every other action.
bool toast_action_is_button(const ToastAction& action);
// The toast document of a ToastSpec, as one text without white space between elements.
std::string toast_xml(const ToastSpec& toast);

// Shows the toast. A failure is logged ("couldn't show a toast: {}") and never reaches the caller. Any
// thread.
void toast_show(const framework::App& app, const ToastSpec& toast);

// Takes the toast of `tag` off screen and out of the notification center; failures are ignored. Any thread.
void toast_remove(std::string_view tag);

// Shows a toast without buttons and without sound; `notification_id`, when given, is the notification a click
// on the toast opens (else the inbox). Any thread.
void notify_simple_toast(const framework::App& app, std::string title, std::optional<std::string> body,
                         std::optional<std::string> notification_id);

}  // namespace quorvel::notify
