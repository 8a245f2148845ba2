#pragma once

// The Drive engine's way to the service: its request function, served by the authenticated service call.

#include "framework/app.hpp"
#include "src/drive/engine/api.hpp"

namespace quorvel::drive {

// Posts each Drive request with auth_api_request as the signed-in user of `app`; a reply comes back with its
// effective status and body text, a failure with its command error's code and message.
DriveRequestFn drive_request_fn(framework::App app);

}  // namespace quorvel::drive
