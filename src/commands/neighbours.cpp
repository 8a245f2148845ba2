#include "src/commands/neighbours.hpp"

#include "src/events/events_state.hpp"

namespace quorvel::commands {

Outcome events_status(framework::Invocation& call) {
  return events::events_status(call.app.state<events::EventsState>());
}

}  // namespace quorvel::commands
