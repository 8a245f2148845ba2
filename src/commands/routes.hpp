#pragma once

// The dispatcher's table: one row per command the program answers, with how it runs and the function that
// runs it. The names are those of the program's command list (context/commands.hpp), and every row must
// agree with that list on how its command runs; the table is checked against it when it is compiled. A
// command of the list that has no row here is not answered by the program (the framework's "not found").

#include <span>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "context/commands.hpp"
#include "framework/bridge.hpp"
#include "src/commands/outcome.hpp"

namespace quorvel::commands {

// Runs on the main thread and answers the call before it returns (it may leave a call unanswered only when
// the process is on its way out, as a restart into an update is).
using MainThreadCommand = void (*)(framework::Invocation& call);
// Runs as a task on the application's runtime and answers the call when it ends. The invocation lives until
// the task ends.
using TaskCommand = boost::asio::awaitable<void> (*)(framework::Invocation& call);

struct Route {
  // A command run on the main thread: its body inside the dispatcher, or a synchronous body of another
  // module.
  consteval Route(std::string_view name, context::CommandRun runs, MainThreadCommand body)
      : name(name), runs(runs), on_main(body) {
    if (runs == context::CommandRun::task) throw "a task command needs a task body";
  }
  // A command started as a task.
  consteval Route(std::string_view name, TaskCommand body)
      : name(name), runs(context::CommandRun::task), task(body) {}

  std::string_view name;
  context::CommandRun runs;
  MainThreadCommand on_main = nullptr;  // runs is dispatcher or main_thread
  TaskCommand task = nullptr;           // runs is task
};

// Adapters from bodies that give an Outcome to the two row kinds.
template <Outcome (*Body)(framework::Invocation&)>
void answered(framework::Invocation& call) {
  answer(call, Body(call));
}
template <boost::asio::awaitable<Outcome> (*Body)(framework::Invocation&)>
boost::asio::awaitable<void> answered_task(framework::Invocation& call) {
  answer(call, co_await Body(call));
}

// Every row, sorted by name.
std::span<const Route> command_routes();
// The row of this exact name (byte for byte), or null.
const Route* find_route(std::string_view name);

// Runs a call by its row: on the main thread at once, or started as a task whose handle is dropped. A task
// that ends by an exception, or without answering, is answered "internal"; a task aborted with the runtime
// is answered by the framework's reply. Main thread.
void run_route(const Route& route, framework::Invocation call);

}  // namespace quorvel::commands
