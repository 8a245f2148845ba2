#pragma once

// The drive the population benchmark fills, the fake service that serves it, and the machine's limits for
// the same work done without the engine.

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "fake_service/drive.hpp"
#include "fake_service/fake_service.hpp"
#include "src/drive/engine/engine.hpp"
#include "src/http.hpp"

namespace quorvel::bench {

inline constexpr std::string_view kPopulationTable = "t1";

// Ten top folders of ten folders each, the files spread evenly over the hundred inner ones; small distinct
// contents. Folders come before what they hold.
struct Population {
  std::vector<fake::Drive::SeedItem> items;
  std::size_t folders = 0;
};
Population population_make(std::size_t items);
// The one drive root, as the start hands it to the engine.
drive::Root population_root();

// The fake service holding the population in a drive whose feed is compacted, a signed-in user's access
// token, and an API client that trusts the service's test authority.
class PopulationService {
 public:
  explicit PopulationService(const Population& population);
  PopulationService(const PopulationService&) = delete;
  PopulationService& operator=(const PopulationService&) = delete;

  // Posts over loopback TLS as the signed-in user, as the program's authenticated call does.
  drive::DriveEngineApp engine_app() const;
  HttpClient& api_client() const { return *client_; }
  const std::string& token() const { return token_; }
  std::string url(std::string_view path) const;

 private:
  std::unique_ptr<fake::FakeService> service_;
  std::string token_;
  std::unique_ptr<HttpClient> client_;
};

// Seconds to insert one node row per item into a new store file, in one transaction.
double limit_insert_rows(const Population& population, const std::filesystem::path& file);

struct FetchLimit {
  double seconds = 0;
  std::size_t pages = 0;
  std::size_t bytes = 0;
};
// The whole drive listed page by page as the server check asks for it, the bodies left undecoded.
FetchLimit limit_fetch_pages(const PopulationService& service);

// Seconds to make the same folders and files under `root` with plain system calls: each item, sparse at its
// size, with its content time and one attribute naming it.
double limit_make_files(const Population& population, const std::filesystem::path& root);

}  // namespace quorvel::bench
