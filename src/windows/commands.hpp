#pragma once

// The bodies of the windows' commands, as the dispatcher calls them once it has read the call: the calling
// window (`Invocation::window()`, whose failure the dispatcher answers with its own text) or the typed
// arguments. A success answers the JSON noted; a CommandError answers its serialized record.

#include <expected>
#include <optional>
#include <string>

#include "framework/app.hpp"
#include "framework/window.hpp"
#include "runtime/task.hpp"
#include "src/error.hpp"

namespace quorvel::windows {

// `app_ready` (synchronous, main thread) -> null. From "main": marks its web UI ready, shows and focuses it
// unless the program was started hidden, and sends the events held for it. From a pop-out: shows and focuses
// it. From quick chat: nothing. A failure to show or focus is the "internal" error.
std::expected<void, CommandError> app_ready(const framework::Window& caller);

// `window_popout` (asynchronous: call it from the command's task) with "route" (text) and "title"
// (optional text) -> the new window's label as a JSON text.
std::expected<std::string, CommandError> window_popout(const framework::App& app, std::string route,
                                                       std::optional<std::string> title);

// `quickchat_hide` (synchronous) -> null.
void quickchat_hide(const framework::App& app);

// `quickchat_continue` (synchronous) with "conversationId" (text) -> null. Hides quick chat, brings the
// main window forward and sends it the conversation as a deep link; an id other than ASCII letters, digits,
// "-" and "_" is "not_allowed" "That conversation can't be opened.".
std::expected<void, CommandError> quickchat_continue(const framework::App& app,
                                                     const std::string& conversation_id);

// `window_title_double_click` (asynchronous) -> null; changes nothing.
void window_title_double_click(const framework::Window& caller);

// `window_snap_layouts` (asynchronous: co_await it in the command's task) -> null. Focuses the calling
// window and types Windows+Z, then Alt, to open the Snap Layouts flyout for it.
runtime::asio::awaitable<std::expected<void, CommandError>> window_snap_layouts(framework::Window caller);

}  // namespace quorvel::windows
