#pragma once

// Quick chat ("quickchat"): a small floating window on the web UI's page "desktop/quick-chat", created while
// a user is signed in and quick chat is allowed, toggled by a global shortcut, hidden whenever it loses the
// focus, and brought up on the monitor under the mouse pointer. Once created it lives, hidden, until the
// program ends.

#include <expected>
#include <optional>
#include <string>

#include "base/locked.hpp"
#include "framework/app.hpp"
#include "framework/facilities/global_shortcut.hpp"
#include "src/error.hpp"

namespace quorvel::windows {

// Creates the window, hidden, when quick chat is allowed and it does not exist yet; a failure is logged. Any
// thread.
void quickchat_create_window(const framework::App& app);
// Hides quick chat and puts its size back to 680 x 132; nothing when it does not exist. Any thread.
void quickchat_hide_window(const framework::App& app);
// Shows quick chat on the pointer's monitor, or hides it when it is visible; while nobody is signed in it
// brings up the main window instead. Any thread.
void quickchat_show(const framework::App& app);

// The global-shortcut facility's one handler: a press toggles quick chat; releases are ignored. Main
// thread.
void quickchat_shortcut_handler(const framework::App& app, const framework::Accelerator& shortcut,
                                const framework::ShortcutEvent& event);

// Registers the preferences' quickChatShortcut in place of whatever the program held. Fails with code
// "shortcut": "That shortcut isn't valid. Try another one." for a text that does not parse, "That shortcut
// is used by another app." when registration is refused. The outcome's message (none on success) is kept as
// the last shortcut error. Any thread but the main thread's own waits: registration runs on the main thread.
std::expected<void, CommandError> quickchat_register_shortcut(const framework::App& app);

using ShortcutErrorSlot = base::Locked<std::optional<std::string>>;
// The last shortcut error, behind its own lock ("shortcut error lock").
ShortcutErrorSlot::Guard<std::optional<std::string>> shortcut_error_lock();
// A copy of the last shortcut error (what prefs_get reports as quickChatShortcutError); none when the slot
// was poisoned.
std::optional<std::string> quickchat_shortcut_error();

}  // namespace quorvel::windows
