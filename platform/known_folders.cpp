/*
 * Maps each KnownFolder to the text of its enumerator's name; a value outside the enumeration
 * answers an empty string.
 */
#include "platform/known_folders.hpp"

namespace quorvel::platform {

std::string_view known_folder_name(KnownFolder folder) {
  switch (folder) {
    case KnownFolder::roaming_app_data:
      return "roaming_app_data";
    case KnownFolder::local_app_data:
      return "local_app_data";
    case KnownFolder::downloads:
      return "downloads";
    case KnownFolder::profile:
      return "profile";
    case KnownFolder::temp:
      return "temp";
  }
  return "";
}

}  // namespace quorvel::platform
