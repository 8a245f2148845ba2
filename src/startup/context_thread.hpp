#pragma once

// The built-in context is built on a thread of its own with a large stack: its tables are large, and the main
// thread's own stack is not spent on them.

#include <cstddef>
#include <functional>
#include <memory>

#include "context/app_context.hpp"

namespace quorvel::startup {

inline constexpr std::size_t kContextStackBytes = 8 * 1024 * 1024;
// What the thread is called in the system's thread lists (at most 15 characters).
inline constexpr const char* kContextThreadName = "quorvel-context";

// Runs `body` on a new thread with an 8 MiB stack, named kContextThreadName, and waits for it to end. False
// when `body` threw. A thread that cannot be created stops the program ("unable to create thread with 8MiB
// stack: ..." and the system's text).
bool run_on_context_thread(const std::function<void()>& body);

// The program's own context: the embedded web UI and the application's icon.
context::AppContext generate_builtin_context();

// Builds the context with `make` on that thread while the caller goes on with what does not need it.
class ContextBuild {
 public:
  explicit ContextBuild(std::function<context::AppContext()> make);
  // Waits for the thread.
  ~ContextBuild();
  ContextBuild(const ContextBuild&) = delete;
  ContextBuild& operator=(const ContextBuild&) = delete;

  // Waits for the context. When it could not be built, writes one line to standard error and ends the
  // process with status 101.
  context::AppContext take();

 private:
  struct Running;
  std::unique_ptr<Running> running_;
};

// Builds the context with `make` on that thread and waits for it, as ContextBuild::take().
context::AppContext build_context_on_large_stack(const std::function<context::AppContext()>& make);

}  // namespace quorvel::startup
