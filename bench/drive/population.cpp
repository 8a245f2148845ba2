/*
 * Builds the population benchmark's synthetic drive and measures the floors the engine is compared
 * against. population_make lays out every folder before any file. PopulationService seeds the fake
 * service with that layout, signs in, and keeps a token and a client that trusts the service's
 * authority; engine_app wraps posting over HTTPS into the engine's request function. The three
 * limit_ functions time the same work without the engine: inserting one node row per item, listing
 * the drive page by page, and creating sparse placeholders with plain system calls. Every failure
 * ends the process, so each figure comes from a complete run.
 */
#include "population.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

#include "base/crypto.hpp"
#include "fake_service/accounts.hpp"
#include "src/drive/engine/names.hpp"
#include "src/drive/engine/node_store.hpp"
#include "src/drive/engine/store.hpp"
#include "src/http_text.hpp"

namespace quorvel::bench {

namespace {

using Clock = std::chrono::steady_clock;

// Ten inner folders per top folder makes at most 110 folders.
constexpr std::size_t kTopFolders = 10;
constexpr std::size_t kInnerFolders = 10;
constexpr int64_t kMtimeMs = 1'767'225'600'000;  // 2026-01-01, as the fake stamps its items

// The steady clock is used so changes to the wall clock can't skew a timing.
double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Exits with status 1, since a limit measured over a partial run would be meaningless.
[[noreturn]] void fail(std::string_view what) {
  std::fprintf(stderr, "%.*s\n", static_cast<int>(what.size()), what.data());
  std::exit(1);
}

std::string find_body(const std::optional<std::string>& cursor) {
  // Lists from the root, up to 1000 items a page. The first request sends a JSON null cursor, and
  // each later one sends the previous page's nextCursor.
  nlohmann::json body = {{"tableId", kPopulationTable}, {"path", "/"}, {"limit", 1000}};
  body["cursor"] = cursor ? nlohmann::json(*cursor) : nlohmann::json(nullptr);
  return body.dump();
}

// The next cursor of a listing page, found without decoding the page.
std::optional<std::string> next_cursor(std::string_view page) {
  // rfind takes the key's last occurrence. A null cursor doesn't match the quoted pattern, which
  // ends the listing.
  constexpr std::string_view key = "\"nextCursor\":\"";
  const std::size_t at = page.rfind(key);
  if (at == std::string_view::npos) return std::nullopt;
  const std::size_t start = at + key.size();
  const std::size_t end = page.find('"', start);
  if (end == std::string_view::npos) return std::nullopt;
  return std::string(page.substr(start, end - start));
}

// The same attribute name FileDriveHost uses.
constexpr const char* kAttribute = "user.quorvel.placeholder";

drive::HostResult failed() {
  return std::unexpected(std::string(std::strerror(errno)));
}

// A placeholder as plain system calls make it: the item, its content time, and one attribute naming it.
drive::HostResult stamp(int fd, const drive::PlaceholderRecord& record) {
  // E.g. 1500 ms becomes 1 s and 500,000,000 ns. The access time is untouched.
  const struct timespec times[2] = {{0, UTIME_OMIT},
                                    {record.mtime_ms / 1000, (record.mtime_ms % 1000) * 1'000'000}};
  if (::futimens(fd, times) != 0) return failed();
  const std::string identity = drive::drive_identity(record.table_id, record.node_id);
  if (::fsetxattr(fd, kAttribute, identity.data(), identity.size(), 0) != 0) return failed();
  return {};
}

drive::HostResult make_file(const std::filesystem::path& path, const drive::PlaceholderRecord& record) {
  // O_EXCL makes a leftover item from an earlier run fail the benchmark, so `root` must start
  // empty.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return failed();
  drive::HostResult done;
  if (::ftruncate(fd, record.size) != 0) done = failed();  // sparse: the data is not here
  if (done) done = stamp(fd, record);
  ::close(fd);
  return done;
}

drive::HostResult make_folder(const std::filesystem::path& path, const drive::PlaceholderRecord& record) {
  if (::mkdir(path.c_str(), 0755) != 0) return failed();
  // The new folder is reopened to get a descriptor to stamp.
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return failed();
  auto done = stamp(fd, record);
  ::close(fd);
  return done;
}

}  // namespace

// Folders are made first, and the folder loops stop at `items`, so files is never negative. Files
// appear only once all 110 folders exist. E.g. 1110 items give 110 folders and 1000 files.
Population population_make(std::size_t items) {
  Population population;
  std::vector<std::string> inner;
  for (std::size_t top = 0; top < kTopFolders && population.items.size() < items; ++top) {
    const std::string top_path = fmt::format("/Folder {:02}", top);
    population.items.push_back({top_path, true, {}});
    for (std::size_t i = 0; i < kInnerFolders && population.items.size() < items; ++i) {
      inner.push_back(fmt::format("{}/Sub {:02}", top_path, i));
      population.items.push_back({inner.back(), true, {}});
    }
  }
  population.folders = population.items.size();
  const std::size_t files = items - population.folders;
  for (std::size_t n = 0; n < files; ++n) {
    // n * 100 / 1000 = n / 10 puts ten consecutive files in each inner folder. The index stays
    // below inner.size() because n < files.
    const std::string& folder = inner[n * inner.size() / files];
    population.items.push_back(
        {fmt::format("{}/file-{:06}.txt", folder, n), false, fmt::format("item {}\n", n)});
  }
  return population;
}

drive::Root population_root() {
  // These fields must match the root seeded into the service below.
  return drive::Root{"r1", "My Drive", std::string(kPopulationTable), "/", true, drive::RootKind::MyDrive};
}

PopulationService::PopulationService(const Population& population)
    : service_(std::make_unique<fake::FakeService>()) {
  fake::Drive& drive = service_->drive();
  const std::string table(kPopulationTable);
  drive.add_table(table);
  drive.set_roots(nlohmann::json::array({{{"rootKey", "r1"},
                                          {"displayName", "My Drive"},
                                          {"tableId", table},
                                          {"kind", "MY_DRIVE"},
                                          {"writable", true},
                                          {"path", "/"}}}));
  // A drive this large has a feed long since compacted: a client without a cursor relists it.
  drive.set_resync_on_null_cursor(true);
  // Seeded after the table and roots exist.
  drive.seed(table, population.items);
  // One sign-in. Its token serves every request made by the client and engine_app.
  token_ = service_->accounts().issue_access_token(service_->accounts().sign_in());
  auto settings = http_api_client_settings();
  // Trusting the service's CA file lets TLS to the loopback service verify.
  settings.ca_file = service_->ca_file();
  client_ = std::make_unique<HttpClient>(settings);
}

std::string PopulationService::url(std::string_view path) const {
  return service_->https_url() + std::string(path);
}

drive::DriveEngineApp PopulationService::engine_app() const {
  // Captures copies of the base URL and token, not `this`. The service must still be running when
  // the engine calls it.
  drive::DriveRequestFn request = [base = service_->https_url(), token = token_](std::string path,
                                                                                 base::Json body)
      -> boost::asio::awaitable<std::expected<drive::DriveReply, drive::DriveRequestFailure>> {
    auto reply =
        co_await http_post_json(base + path, std::move(body), AuthMode::oauth(token), JsonReplyForm::text);
    // Only a transport failure becomes an "offline" failure. Any HTTP status, error codes
    // included, is passed on with its body text.
    if (!reply) co_return std::unexpected(drive::DriveRequestFailure{"offline", reply.error()});
    co_return drive::DriveReply{reply->status, std::move(reply->text)};
  };
  // The other two callbacks answer fixed strings, so every run sees the same values.
  return drive::DriveEngineApp{std::move(request), [] { return std::optional<std::string>("BENCH"); },
                               [] { return std::string("2026-01-01"); }};
}

double limit_insert_rows(const Population& population, const std::filesystem::path& file) {
  static constexpr drive::sql::Sql kInsert{"insert node",
                                           "INSERT INTO node (node_id, table_id, root_key, rel, server_path, "
                                           "is_dir, version, sha256, size, mtime_ms, "
                                           "state) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)"};
  std::vector<drive::DriveNode> rows;
  // Rows are built before the clock starts, so only the inserts are timed. Nodes are named n1, n2,
  // … by position, as limit_make_files names its records.
  for (std::size_t i = 0; i < population.items.size(); ++i) {
    const auto& item = population.items[i];
    drive::DriveNode row;
    row.node_id = fmt::format("n{}", i + 1);
    row.table_id = kPopulationTable;
    row.root_key = "r1";
    // E.g. "/Folder 00/Sub 01" gives server_path "Folder 00/Sub 01" and rel "My Drive/Folder
    // 00/Sub 01". Folders get no sha256 and size 0.
    row.server_path = item.path.substr(1);
    row.rel = "My Drive/" + row.server_path;
    row.is_dir = item.folder;
    row.version = 1;
    if (!item.folder) row.sha256 = base::sha256_hex(item.bytes);
    row.size = static_cast<int64_t>(item.bytes.size());
    row.mtime_ms = kMtimeMs;
    rows.push_back(std::move(row));
  }
  auto opened = drive::drive_store_open(file);
  if (!opened) fail(opened.error());
  drive::sql::Connection& db = opened->store->db;

  const auto start = Clock::now();
  // One transaction around all the inserts means the commit cost is paid once.
  if (auto begun = db.exec("BEGIN"); !begun) fail(begun.error().text);
  for (const drive::DriveNode& n : rows) {
    auto inserted =
        drive::sql::run(db.bound(kInsert, n.node_id, n.table_id, n.root_key, n.rel, n.server_path, n.is_dir,
                                 n.version, n.sha256, n.size, n.mtime_ms, std::string_view("synced")));
    if (!inserted) fail(inserted.error().text);
  }
  if (auto committed = db.exec("COMMIT"); !committed) fail(committed.error().text);
  return seconds_since(start);
}

FetchLimit limit_fetch_pages(const PopulationService& service) {
  FetchLimit limit;
  std::optional<std::string> cursor;
  const auto start = Clock::now();
  // Each page gets a fresh request. The loop ends when a page carries no cursor, and any reply
  // other than 200 ends the process.
  do {
    HttpRequest request;
    request.method = "POST";
    request.url = service.url("/quorveldb/drive/find");
    request.headers = {{"content-type", "application/json"}, {"authorization", "OAuth " + service.token()}};
    request.body = find_body(cursor);
    auto reply = service.api_client().perform(request);
    if (!reply || reply->status != 200)
      fail(reply ? fmt::format("find answered {}", reply->status) : reply.error());
    ++limit.pages;
    limit.bytes += reply->body.size();
    cursor = next_cursor(reply->body);
  } while (cursor);
  limit.seconds = seconds_since(start);
  return limit;
}

double limit_make_files(const Population& population, const std::filesystem::path& root) {
  // Items go under "My Drive", matching the rel that limit_insert_rows gives each row.
  const std::filesystem::path folder = root / "My Drive";
  std::filesystem::create_directories(folder);
  const auto start = Clock::now();
  for (std::size_t i = 0; i < population.items.size(); ++i) {
    const auto& item = population.items[i];
    const drive::PlaceholderRecord record{fmt::format("n{}", i + 1),
                                          std::string(kPopulationTable),
                                          static_cast<int64_t>(item.bytes.size()),
                                          kMtimeMs,
                                          item.folder,
                                          false};
    // The leading slash is dropped because appending an absolute path would replace `folder`
    // instead of extending it.
    const std::filesystem::path path = folder / item.path.substr(1);
    auto made = item.folder ? make_folder(path, record) : make_file(path, record);
    if (!made) fail(fmt::format("{}: {}", path.string(), made.error()));
  }
  return seconds_since(start);
}

}  // namespace quorvel::bench
