#pragma once

// Toasts of the program: each is described by a ToastSpec and shown for the application user model id
// "com.quorvel.desktop" in the group "quorvel", so a toast with the same tag replaces the earlier one.
// Plain message toasts (no buttons) go through notify_simple_toast.

#include <cstddef>
#include <functional>
#include <map>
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

// What a click on a toast button carries to the action task.
struct ToastActivation {
  // The pair "n" of the button's arguments.
  std::optional<std::string> notification_id;
  // The pair "a" of the button's arguments.
  std::optional<std::string> action_id;
  // What was typed into the reply box.
  std::optional<std::string> reply_text;
  friend bool operator==(const ToastActivation&, const ToastActivation&) = default;
};

// The tag of a toast: the first 8 bytes of the SHA-256 digest of `text` as 16 lower-case hex characters.
std::string toast_tag(std::string_view text);
// "&", then "<", ">", double and single quotes, as XML entities. Characters an XML document cannot hold
// (C0 controls but tab, line feed and carriage return; U+FFFE and U+FFFF) are dropped: one of them would
// make the whole document fail to load and the toast be lost.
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

// Toasts shown in this process and not removed since; the map is emptied once it holds more than 100. For
// tests and the benchmark.
std::size_t toast_map_size();

// The activation of a button click from its arguments text and the typed inputs; none for a click on the
// body (empty arguments, or the launch link of the program's own scheme), which reaches the program as a
// deep link instead. Of repeated keys the last wins; other keys are ignored. Pure.
std::optional<ToastActivation> toast_activation_parse(std::string_view arguments,
                                                      const std::map<std::string, std::string>& user_input);
// The activation handler of every toast: reads the click and starts the action task, returning at once. On
// a thread of the system.
void toast_on_activated(const framework::App& app, std::string_view arguments,
                        const std::map<std::string, std::string>& user_input);
// What the system does with the link of a click on a toast's body: it starts the program with it, and the
// running instance hears that launch as any second launch. Called on a thread of the system.
std::function<void(const std::string& link)> toast_launch_as_second_launch(const framework::App& app);

// Starts notify_action_task for the activation without waiting for it. Any thread.
void notify_spawn_action(const framework::App& app, ToastActivation activation);

// Shows a toast without buttons and without sound; `notification_id`, when given, is the notification a click
// on the toast opens (else the inbox). Any thread.
void notify_simple_toast(const framework::App& app, std::string title, std::optional<std::string> body,
                         std::optional<std::string> notification_id);

}  // namespace quorvel::notify
