/*
 * Thin bodies for commands owned by the window and event modules: each reads its arguments in
 * order, calls the owning function, and maps a void result through null_or or passes a ready
 * Outcome on.
 */
#include "src/commands/neighbours.hpp"

#include "framework/args.hpp"
#include "src/events/events_state.hpp"
#include "src/events/push_registration.hpp"
#include "src/windows/commands.hpp"

namespace quorvel::commands {

namespace {

// Turns a void success into the null answer and a CommandError into a refusal, shared by the
// bodies whose module returns nothing on success.
Outcome null_or(std::expected<void, CommandError> done) {
  if (!done) return refuse(std::move(done.error()));
  return Answer(nullptr);
}

}  // namespace

Outcome app_ready(framework::Invocation& call) {
  auto window = call.window();
  if (!window) return bad_args(window.error());
  return null_or(windows::app_ready(*window));
}

Outcome events_status(framework::Invocation& call) {
  // The events module builds the whole Outcome here, so no refusal mapping happens in this file.
  return events::events_status(call.app.state<events::EventsState>());
}

Outcome quickchat_continue(framework::Invocation& call) {
  auto conversation = framework::args::text(call, "conversationId");
  if (!conversation) return bad_args(conversation.error());
  return null_or(windows::quickchat_continue(call.app, *conversation));
}

boost::asio::awaitable<Outcome> notifications_enable(framework::Invocation& call) {
  co_return co_await events::notifications_enable(call.app);
}

boost::asio::awaitable<Outcome> window_popout(framework::Invocation& call) {
  auto route = framework::args::text(call, "route");
  if (!route) co_return bad_args(route.error());
  auto title = framework::args::optional_text(call, "title");
  if (!title) co_return bad_args(title.error());
  auto label = windows::window_popout(call.app, std::move(*route), std::move(*title));
  if (!label) co_return refuse(std::move(label.error()));
  // The module's string result goes back as the answer text.
  co_return Answer(std::move(*label));
}

boost::asio::awaitable<Outcome> window_snap_layouts(framework::Invocation& call) {
  auto window = call.window();
  if (!window) co_return bad_args(window.error());
  co_return null_or(co_await windows::window_snap_layouts(*window));
}

boost::asio::awaitable<Outcome> window_title_double_click(framework::Invocation& call) {
  auto window = call.window();
  if (!window) co_return bad_args(window.error());
  // Its result is not read, so once the window is found the answer is null.
  windows::window_title_double_click(*window);
  co_return Answer(nullptr);
}

}  // namespace quorvel::commands
