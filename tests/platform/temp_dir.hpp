#pragma once

// A fresh folder for one test, removed with everything in it at the end.

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "base/crypto.hpp"
#include "base/encoding.hpp"

namespace quorvel::platform::emulated {

class TempDir {
 public:
  TempDir() {
    auto bytes = base::random_bytes(8);
    path_ = std::filesystem::temp_directory_path() / ("quorvel-platform-" + base::hex_lower(bytes));
    std::filesystem::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace quorvel::platform::emulated
