#pragma once

// The Drive engine's way to send upload data: each transfer goes to the transfer client.

#include "framework/app.hpp"
#include "src/drive/engine/transfer.hpp"

namespace quorvel::drive {

// Sends each transfer on the transfer client, on the blocking pool of `app`'s runtime, with the body read
// piece by piece as the client asks for it. The request carries the transfer's own headers and nothing of
// the user's (no Authorization); an abort of the awaiting task stops it. Error texts name neither the
// address nor its host.
DriveTransferFn drive_transfer_fn(framework::App app);

}  // namespace quorvel::drive
