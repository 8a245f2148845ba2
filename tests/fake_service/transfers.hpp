#pragma once

// Files for transfers outside the API (downloads the web UI asks for, Drive's ranged reads): each stored file
// is served by GET at its path, whole (200) or by a "Range: bytes=first-last" request (206 with its
// Content-Range; 416 for a range outside the file), with its true length, no length or a false one. Slow or
// cut replies come from the service's behaviours (FakeService::behave).
//
// Every method may be called from any thread.

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "fake_service/fake_service.hpp"

namespace quorvel::fake {

struct StoredFile {
  std::string bytes;
  Reply::Length length = Reply::Length::exact;
  uint64_t declared_length = 0;  // for Reply::Length::declared
  std::string content_type = "application/octet-stream";
};

class Transfers {
 public:
  // `service` must outlive this object's use.
  explicit Transfers(FakeService& service);

  // Serves `file` at `path` (replacing what was there).
  void store(const std::string& path, StoredFile file);
  // "https://127.0.0.1:<port><path>".
  std::string url(const std::string& path) const;

 private:
  Reply serve(const Request& request) const;

  FakeService& service_;
  mutable std::mutex mutex_;
  std::map<std::string, std::shared_ptr<const StoredFile>> files_;
};

}  // namespace quorvel::fake
