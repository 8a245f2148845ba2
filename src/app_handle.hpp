#pragma once

// The process-wide copy of the application handle, for code that runs without one at hand: the power and
// network callbacks on the system's threads and the clock watch. The setup step fills it once; it is never
// cleared, and readers on any thread see either nothing or that one handle.

#include <optional>

#include "framework/app.hpp"

namespace quorvel {

// Keeps a copy of `app` unless a handle was kept before, in which case the new copy is dropped. Any thread.
// True when this call filled the slot.
bool app_handle_global_set(const framework::App& app);
// The kept handle; none before the setup step filled the slot. Any thread, lock-free.
std::optional<framework::App> app_handle_global();

// Tests only: empties the slot so the next application of the test binary can fill it. The old handle stays
// readable by a thread that loaded it just before.
void app_handle_global_forget_for_tests();

}  // namespace quorvel
