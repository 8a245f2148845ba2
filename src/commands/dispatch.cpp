/*
 * Finds the route for the call's name and hands the call over to it by move.
 */
#include "src/commands/dispatch.hpp"

#include "src/commands/routes.hpp"

namespace quorvel::commands {

bool invoke_dispatch(framework::Invocation call) {
  const Route* route = find_route(call.key);
  if (!route) return false;
  run_route(*route, std::move(call));
  return true;
}

}  // namespace quorvel::commands
