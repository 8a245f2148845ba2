#pragma once

// Every operating-system facility the program uses, as one bundle handed down at start. Whoever builds the
// bundle (the emulated platform here) owns the objects and outlives every user of the bundle.

#include "platform/app_user_model_id.hpp"
#include "platform/cloud_files.hpp"
#include "platform/credentials.hpp"
#include "platform/fs_watch.hpp"
#include "platform/installer.hpp"
#include "platform/key_input.hpp"
#include "platform/known_folders.hpp"
#include "platform/network.hpp"
#include "platform/power.hpp"
#include "platform/registry.hpp"
#include "platform/shell.hpp"
#include "platform/system_info.hpp"
#include "platform/toasts.hpp"

namespace quorvel::platform {

struct Platform {
  Registry& registry;
  CredentialStore& credentials;
  KnownFolders& known_folders;
  Shell& shell;
  KeyInput& key_input;
  PowerNotifications& power;
  NetworkNotifications& network;
  AppUserModelId& app_user_model_id;
  Toasts& toasts;
  Installer& installer;
  SystemInfo& system_info;
  CloudFiles& cloud_files;
  FsWatcher& fs_watcher;
};

}  // namespace quorvel::platform
