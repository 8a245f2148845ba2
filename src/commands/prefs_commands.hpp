#pragma once

// The settings pages' two commands. prefs_get shows the preferences as they are in force, with the
// administrator's policy laid over them; prefs_set takes a whole preferences object back, merges the fields
// the user may change, saves "prefs.json" and applies at once what must take effect at once.

#include "framework/bridge.hpp"
#include "src/commands/outcome.hpp"

namespace quorvel::commands {

// The fourteen keys of "prefs.json" in their order: launchAtLogin as policy sets it (else the user's),
// managed from the runtime configuration, quickChatShortcutError the last shortcut registration's error or
// null. Never fails. Main thread.
Outcome prefs_get(framework::Invocation& call);

// Argument "prefs": a preferences object read as "prefs.json" is (a repeated key or a value of the wrong
// type fails the call with the framework's text, also for fields that are not taken). Answers null;
// "not_allowed" for a server while policy forbids changing it (nothing changes); "shortcut" when the new
// quick-chat shortcut cannot be registered (the old one is put back and registered again; the other fields
// stay changed). Saves once, twice with a new shortcut, three times when it is refused. Main thread.
Outcome prefs_set(framework::Invocation& call);

}  // namespace quorvel::commands
