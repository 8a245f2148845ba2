#pragma once

// The Drive engine's way to download data: its fetch function, served by the transfer client.

#include "framework/app.hpp"
#include "src/drive/engine/fetch.hpp"

namespace quorvel::drive {

// Sends each fetch as a GET on the transfer client, on the blocking pool of `app`'s runtime, with only the
// headers the engine gives (the address carries its own authority: no session token goes along). Aborting
// the awaiting task stops the request.
DriveFetchFn drive_fetch_fn(framework::App app);

}  // namespace quorvel::drive
