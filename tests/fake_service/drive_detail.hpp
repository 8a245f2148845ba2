#pragma once

// Helpers shared by the fake Drive's files.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "fake_service/fake_service.hpp"

namespace quorvel::fake::drive_detail {

std::vector<std::string> segments(std::string_view path);
// "/" followed by the non-empty segments joined with "/"; "/" for none.
std::string normalize(std::string_view path);
// The folder path and the name of a service path: "/a/b.txt" gives "/a" and "b.txt"; the top folder is "".
std::pair<std::string, std::string> split_parent(std::string_view path);
// The records of (path, record) pairs in path order.
std::vector<nlohmann::json> in_path_order(std::vector<std::pair<std::string, nlohmann::json>> listed);
// An error reply as the service sends it: its status, "errorCode" and an "error" object.
Reply refusal(unsigned status, std::string_view code, std::string_view message);
// A top-level string of a body; empty when absent or not a string.
std::string text_of(const nlohmann::json& body, const char* key);

}  // namespace quorvel::fake::drive_detail
