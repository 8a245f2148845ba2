#pragma once

// What start-up hands the framework: its facilities, in their order and with the program's settings, and the
// ten application-wide state objects. Apart from run() so that a test can build the same application.

#include <filesystem>
#include <memory>

#include "framework/builder.hpp"
#include "src/prefs/prefs_store.hpp"

namespace quorvel::startup {

struct FacilityFolders {
  // Where the window-state file lives (the application data folder).
  std::filesystem::path app_data;
  // The log folder; empty: standard output only.
  std::filesystem::path logs;
};

// Single instance, deep links, window-state saving (never the quick-chat window), logging, OS information,
// opener, clipboard, dialogs, process control, launch at login (a login start is a "--hidden" start),
// global shortcuts (a press toggles quick chat) and the updater. Uses os() for the registry.
void register_facilities(framework::Builder& builder, const FacilityFolders& folders);

// The ten state objects in their order, `config` first.
void register_states(framework::Builder& builder, std::shared_ptr<ConfigState> config);

}  // namespace quorvel::startup
