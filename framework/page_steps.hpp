#pragma once

// Steps of the emulated page's script that act as the user outside the pages ({"user": "<kind>", ...}, see
// page_script.hpp): each is handed its step and a stop token, runs on the script's thread, and answers the
// line to log or the text of its failure.

#include <expected>
#include <functional>
#include <map>
#include <stop_token>
#include <string>

#include <nlohmann/json.hpp>

namespace quorvel::framework {

using PageUserStep = std::function<std::expected<std::string, std::string>(const nlohmann::json& step,
                                                                           const std::stop_token& stop)>;
using PageUserSteps = std::map<std::string, PageUserStep, std::less<>>;

}  // namespace quorvel::framework
