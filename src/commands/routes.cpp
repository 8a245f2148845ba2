/*
 * Holds the dispatcher's table of command rows, sorted by name, and runs a call by its row. A
 * compile-time check holds the table to the program's command list: each name appears there, with
 * the same run kind, and names strictly increase. find_route relies on that order for its binary
 * search. run_route runs dispatcher and main-thread rows at once. It starts task rows on the
 * runtime, which then own the invocation. Both paths turn an escaping exception into
 * answer_unexpected, and a task also gets that answer when it ends without answering, but an
 * operation abort is rethrown instead.
 */
#include "src/commands/routes.hpp"

#include <algorithm>
#include <exception>
#include <optional>
#include <string>

#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>

#include "runtime/runtime.hpp"
#include "src/commands/auth_commands.hpp"
#include "src/commands/call_commands.hpp"
#include "src/commands/inline_commands.hpp"
#include "src/commands/links.hpp"
#include "src/commands/neighbours.hpp"
#include "src/commands/prefs_commands.hpp"
#include "src/drive/commands.hpp"
#include "src/files/download.hpp"
#include "src/files/save.hpp"
#include "src/updater/check.hpp"

namespace quorvel::commands {

namespace {

using Run = context::CommandRun;

// One row per command, sorted by name. A command whose owning module is not part of the program yet has no
// row, so the framework answers it as not found instead of with an answer made up here.
constexpr Route kRoutes[] = {
    {"app_menu_popup", Run::dispatcher, answered<app_menu_popup>},
    {"app_ready", Run::main_thread, answered<app_ready>},
    {"auth_cancel_sign_in", Run::dispatcher, answered<auth_cancel_sign_in>},
    {"auth_get_access_token", answered_task<auth_get_access_token>},
    {"auth_sign_in", answered_task<auth_sign_in>},
    {"auth_sign_out", answered_task<auth_sign_out>},
    {"auth_switch_company", answered_task<auth_switch_company>},
    {"badge_set", Run::dispatcher, answered<badge_set>},
    {"call_ended", Run::main_thread, answered<call_ended>},
    {"call_incoming", Run::main_thread, answered<call_incoming>},
    {"drive_disable", answered_task<drive::drive_disable>},
    {"drive_enable", answered_task<drive::drive_enable>},
    {"drive_open_folder", Run::main_thread, answered<drive::drive_open_folder>},
    {"drive_pause", answered_task<drive::drive_pause>},
    {"drive_set_offline", answered_task<drive::drive_set_offline>},
    {"drive_status", Run::dispatcher, answered<drive_status>},
    {"events_status", Run::main_thread, answered<events_status>},
    {"files_download_url", answered_task<files::files_download_url>},
    {"files_reveal", Run::main_thread, answered<files::files_reveal>},
    {"files_save", answered_task<files::files_save>},
    {"menu_invoke", Run::dispatcher, answered<menu_invoke>},
    {"notifications_enable", answered_task<notifications_enable>},
    {"open_external", Run::main_thread, answered<open_external>},
    {"open_system_settings", Run::main_thread, answered<open_system_settings>},
    {"platform_os", Run::dispatcher, answered<platform_os>},
    {"prefs_get", Run::main_thread, answered<prefs_get>},
    {"prefs_set", Run::main_thread, answered<prefs_set>},
    {"quickchat_continue", Run::main_thread, answered<quickchat_continue>},
    {"quickchat_hide", Run::dispatcher, answered<quickchat_hide>},
    {"runtime_config", Run::dispatcher, answered<runtime_config>},
    {"secure_delete", Run::dispatcher, answered<secure_delete>},
    {"secure_get", Run::dispatcher, answered<secure_get>},
    {"secure_set", Run::dispatcher, answered<secure_set>},
    {"updater_check", answered_task<updater::updater_check>},
    {"updater_restart", Run::dispatcher, updater_restart},
    {"window_popout", answered_task<window_popout>},
    {"window_snap_layouts", answered_task<window_snap_layouts>},
    {"window_title_double_click", answered_task<window_title_double_click>},
};

// Looks only at the first entry of context::kCommands with this name; a name absent from the list
// gives false, which makes the static_assert below fail.
constexpr bool listed_as(std::string_view name, Run runs) {
  for (const auto& command : context::kCommands) {
    if (command.name == name) return command.runs == runs;
  }
  return false;
}

// The strict less-than between neighbours enforces both name order and uniqueness, since two equal
// names fail it; find_route's lower_bound depends on this order.
constexpr bool routes_agree_with_command_list() {
  for (std::size_t i = 0; i < std::size(kRoutes); ++i) {
    const Route& route = kRoutes[i];
    if (!listed_as(route.name, route.runs)) return false;
    if (i > 0 && !(kRoutes[i - 1].name < route.name)) return false;
  }
  return true;
}
static_assert(routes_agree_with_command_list(),
              "every route names a listed command, once, in name order, and runs the way the list says");

// Rethrowing inside a try recovers the exception's type: anything derived from std::exception
// gives its what() text, anything else a fixed text.
std::string exception_text(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown exception";
  }
}

// Only a boost::system::system_error whose code equals operation_aborted counts; any other system
// error or exception type gives false.
bool is_abort(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const boost::system::system_error& e) {
    return e.code() == boost::asio::error::operation_aborted;
  } catch (...) {
    return false;
  }
}

}  // namespace

std::span<const Route> command_routes() {
  return kRoutes;
}

// lower_bound gives the first row whose name is not less than the asked one, and the equality
// check rejects that neighbour when the name is absent: "prefs_x" lands on "quickchat_continue"
// and so gives null.
const Route* find_route(std::string_view name) {
  const auto* it = std::lower_bound(std::begin(kRoutes), std::end(kRoutes), name,
                                    [](const Route& route, std::string_view n) { return route.name < n; });
  return it != std::end(kRoutes) && it->name == name ? it : nullptr;
}

// The invocation is taken by value so that a task row can move it into its coroutine and keep it
// until the task ends.
void run_route(const Route& route, framework::Invocation call) {
  // Dispatcher and main-thread rows both run through on_main; the Route constructor refuses a task
  // kind with a main-thread body, so on_main is set here.
  if (route.runs != Run::task) {
    try {
      route.on_main(call);
    } catch (...) {
      answer_unexpected(call, exception_text(std::current_exception()));
    }
    return;
  }
  runtime::Runtime& runtime = call.app.runtime();
  // The lambda owns the moved invocation and a copy of the body pointer, so the call outlives
  // run_route's return; the spawned task's handle is not kept.
  runtime.spawn([call = std::move(call), body = route.task]() mutable -> boost::asio::awaitable<void> {
    // The exception is held here so that the abort check and the answer both happen after the try
    // block has ended.
    std::exception_ptr failure;
    try {
      co_await body(call);
    } catch (...) {
      failure = std::current_exception();
    }
    // An abort ends the task with the runtime; the dropped reply then answers for it.
    if (failure && is_abort(failure)) std::rethrow_exception(failure);
    // An exception other than an abort is answered with its text, whether or not the body had
    // already answered.
    if (failure) {
      answer_unexpected(call, exception_text(failure));
    } else if (!call.reply.answered()) {
      answer_unexpected(call, "it ended without an answer");
    }
  });
}

}  // namespace quorvel::commands
