#pragma once

// What the emulated system around the program holds besides its platform interfaces: the authorities a
// local service's certificate chains to, and the user's web browser. Read from the environment, so that
// `make run` can show the program against the fake service:
//   QUORVEL_EMULATED_CA        a PEM file of the authorities the program's HTTP clients, its event-stream
//                              socket and the browser trust in place of the system's
//   QUORVEL_EMULATED_BROWSER   "visit": the http and https URLs the program opens are really visited by the
//                              emulated browser (emulated_browser.hpp), whose "quorvel:" redirects reach the
//                              program as a second launch would; anything else: they are only recorded
// Neither set: the program trusts the system's authorities and opens nothing, as before.

#include <filesystem>
#include <memory>

#include "framework/app.hpp"
#include "framework/page_steps.hpp"

namespace quorvel::platform::emulated {
class EmulatedBrowser;
class EmulatedPlatform;
}  // namespace quorvel::platform::emulated

namespace quorvel::startup {

struct EmulatedWorld {
  std::filesystem::path trusted_ca;
  bool browser_visits = false;

  static EmulatedWorld from_environment();
};

// Puts `world` in place for `app`: before the loop runs, main thread. The HTTP clients it makes serve the
// whole process from now on (http_api_client(), http_transfer_client()). Answers the browser, if any, which
// lives as long as the application's opener holds it.
std::shared_ptr<platform::emulated::EmulatedBrowser> emulated_world_apply(const framework::App& app,
                                                                          const EmulatedWorld& world);

// The user of the emulated system, for the page script's user steps (each waits up to "timeout_ms", 10 s by
// default, for what it looks for):
//   {"user": "see_toast", "title": "..."}                    a toast of the program with that title shows
//   {"user": "click_toast", "title": "...", "button": "..."}  the user clicks that button on it
// and, with paths relative to the user's profile folder, through the emulated cloud-files layer as an
// application would:
//   {"user": "list_folder", "path": "...", "at_least": n}      the folder holds n items or more (all levels)
//   {"user": "read_file", "path": "..."}                       reads the whole file (data not here is
//   fetched)
//   {"user": "write_file", "path": "...", "text": "..."}       writes the text as the file's start (made when
//                                                              missing)
//   {"user": "see_synced", "path": "..."}                      the item shows as a placeholder in sync
framework::PageUserSteps emulated_user_steps(platform::emulated::EmulatedPlatform& system);

}  // namespace quorvel::startup
