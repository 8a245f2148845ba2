#include "drive_sim/sim_service.hpp"

#include <algorithm>
#include <chrono>

#include <fmt/format.h>

#include "base/clock.hpp"
#include "base/crypto.hpp"
#include "runtime/task.hpp"

namespace quorvel::drive_sim {

using nlohmann::json;

namespace {

constexpr std::string_view kHost = "sim.invalid";

// Bodies that are not what any operation answers: not JSON, the wrong shape, a record missing its keys.
constexpr std::string_view kMalformed[] = {"{\"changes\": [", "[]", "{\"changes\": 7, \"cursor\": null}",
                                           "{\"items\": [{\"nodeId\": 1.5}], \"hasMore\": true}",
                                           "{\"uploads\": [{\"uploadId\": 3}]}"};

// The calls that change what the service holds.
constexpr std::string_view kChanging[] = {"fs/replace", "mkdir", "move", "trash", "uploads/commit"};

// A wait that never ends by itself: its task ends only when dropped.
constexpr auto kForever = std::chrono::hours(24 * 365);

// Bounds past which the engine is taken to run in a loop. API calls complete without virtual time passing,
// so a batch makes many at one instant, but a whole run makes some tens of thousands. And an engine at work
// calls the service in every second for a while (about three and a half minutes at most over the first 600
// seeds), then waits on its polls; one that retries at its shortest wait without end never stops.
constexpr int kMostCallsAtOneInstant = 20'000;
constexpr int64_t kLongestBusySeconds = 10 * 60;

// The items an answer names by id.
std::vector<std::string> named_items(const std::string& body) {
  static constexpr std::string_view kKey = "\"nodeId\":\"";
  std::vector<std::string> out;
  for (std::size_t at = body.find(kKey); at != std::string::npos; at = body.find(kKey, at)) {
    at += kKey.size();
    const std::size_t end = body.find('"', at);
    if (end == std::string::npos) break;
    out.push_back(body.substr(at, end - at));
  }
  return out;
}

// Counts a transfer as running while it waits, however its task ends.
struct Running {
  explicit Running(int& count) : count_(count) { ++count_; }
  ~Running() { --count_; }
  Running(const Running&) = delete;
  Running& operator=(const Running&) = delete;
  int& count_;
};

std::string short_text(std::string_view text) {
  return text.size() <= 160 ? std::string(text)
                            : fmt::format("{}...({} bytes)", text.substr(0, 160), text.size());
}

}  // namespace

SimService::SimService(std::mt19937_64& rng) : rng_(rng), drive_(accounts_) {
  token_ = accounts_.issue_access_token(accounts_.sign_in());
  start_ms_ = base::now_ms();
}

void SimService::note(std::string line) {
  log_.push_back(fmt::format("{:>10} {}", base::now_ms() - start_ms_, line));
}

bool SimService::roll(double chance) {
  if (chance <= 0) return false;
  return std::uniform_int_distribution<int>(0, 9999)(rng_) < static_cast<int>(chance * 10000);
}

int64_t SimService::transfer_ms(std::size_t bytes) {
  if (!transfer_time_) return 0;
  // A round trip of 0.1 to 3 s, and 256 KiB/s to 4 MiB/s.
  const int64_t latency = 100 + static_cast<int64_t>(rng_() % 2900);
  const int64_t per_second = int64_t{256} << (10 + rng_() % 5);
  return latency + static_cast<int64_t>(bytes) * 1000 / per_second;
}

fake::Request SimService::api_request(const std::string& path, std::string body) {
  fake::Request request;
  request.method = "POST";
  request.target = path;
  request.path = path;
  request.headers = {{"host", std::string(kHost)},
                     {"authorization", "OAuth " + token_},
                     {"content-type", "application/json"}};
  request.body = std::move(body);
  request.tls = true;
  return request;
}

drive::DriveRequestFn SimService::request_fn() {
  return [this](std::string path, base::Json body)
             -> boost::asio::awaitable<std::expected<drive::DriveReply, drive::DriveRequestFailure>> {
    const int64_t now = base::now_ms();
    calls_at_instant_ = now == instant_ms_ ? calls_at_instant_ + 1 : 1;
    instant_ms_ = now;
    if (now / 1000 - last_call_s_ > 1) busy_since_s_ = now / 1000;
    last_call_s_ = now / 1000;
    if (!spinning_ &&
        (calls_at_instant_ > kMostCallsAtOneInstant || last_call_s_ - busy_since_s_ > kLongestBusySeconds)) {
      spinning_ = true;
      note(
          fmt::format("the engine runs in a loop ({} calls at this instant, calls in every second for {} s): "
                      "this and every later call wait without end",
                      calls_at_instant_, last_call_s_ - busy_since_s_));
    }
    if (spinning_) co_await runtime::sleep(kForever);
    const std::string text = body.dump();
    const std::string operation =
        path.starts_with(fake::kDrivePrefix) ? path.substr(fake::kDrivePrefix.size()) : path;
    std::string line = fmt::format("POST {} {}", operation, short_text(text));
    auto failed = [&](std::string code) {
      note(fmt::format("{} -> {}", line, code));
      return std::unexpected(drive::DriveRequestFailure{code, "the simulation cut the call"});
    };
    if (roll(faults_.offline)) co_return failed("offline");
    if (roll(faults_.unauthorized)) {
      note(line + " -> 401");
      co_return drive::DriveReply{401, R"({"statusCode":401,"message":"invalid token"})"};
    }
    if (roll(faults_.server_error)) {
      note(line + " -> 503");
      co_return drive::DriveReply{503, "<html>busy</html>"};
    }
    calls_.push_back(operation);
    fake::Reply reply = drive_.handle(api_request(path, text));
    const std::string table_id = body.is_object() ? body.value("tableId", std::string()) : std::string();
    const bool done = reply.status >= 200 && reply.status < 300;
    // An answer the engine never reads leaves what the call made untold (a read makes nothing); one it reads
    // tells of every item it names, and a feed read's gives the drive's feed a cursor.
    const bool changing =
        std::find(std::begin(kChanging), std::end(kChanging), operation) != std::end(kChanging);
    const auto untold = [&] {
      if (done && changing)
        for (const std::string& node_id : named_items(reply.body))
          never_told_.insert(table_id + ":" + node_id);
    };
    const auto told = [&] {
      for (const std::string& node_id : named_items(reply.body)) never_told_.erase(table_id + ":" + node_id);
      if (done && operation == "changes") {
        cursor_since_reset_.insert(table_id);
        trashed_before_read_.erase(table_id);
      }
    };
    if (hang_armed_ && reply.status >= 200 && reply.status < 300 &&
        std::find(std::begin(kChanging), std::end(kChanging), operation) != std::end(kChanging)) {
      hang_armed_ = false;
      hung_ = true;
      untold();
      note(fmt::format("{} -> {} (the answer never comes)", line, reply.status));
      co_await runtime::sleep(kForever);
    }
    if (roll(faults_.reply_lost)) {
      untold();
      co_return failed("offline (after the service acted)");
    }
    if (reply.status >= 200 && reply.status < 300 && roll(faults_.malformed)) {
      std::size_t pick = std::uniform_int_distribution<std::size_t>(0, std::size(kMalformed) - 1)(rng_);
      // Every key of the roots reply has a default, so any object reads as "no drives": a real answer that
      // takes every folder out of sync, not a reply the engine cannot read. Only non-objects stand for one.
      if (operation == "desktop/roots") pick %= 2;
      // Likewise a listing without "items" is an empty folder, whose removal of what it no longer holds is
      // right: only a body that is not an object, or whose items do not read, stands for a broken listing.
      if (operation == "find" && (pick == 2 || pick == 4)) pick = pick == 2 ? 0 : 3;
      std::string bad(kMalformed[pick]);
      untold();
      note(fmt::format("{} -> {} malformed {}", line, reply.status, bad));
      co_return drive::DriveReply{static_cast<uint16_t>(reply.status), std::move(bad)};
    }
    told();
    note(fmt::format("{} -> {} {}", line, reply.status, short_text(reply.body)));
    co_return drive::DriveReply{static_cast<uint16_t>(reply.status), std::move(reply.body)};
  };
}

void SimService::forget_feed_cursors() {
  cursor_since_reset_.clear();
  feed_reset_ = true;
  for (const auto& [table_id, nodes] : trashed_before_read_)
    for (const std::string& node_id : nodes) trash_never_told_.insert(table_id + ":" + node_id);
  trashed_before_read_.clear();
}

void SimService::note_trash(const std::string& table_id, const std::string& node_id) {
  if (!never_told(table_id, node_id)) return;
  if (feed_cursorless(table_id))
    trash_never_told_.insert(table_id + ":" + node_id);
  else
    trashed_before_read_[table_id].insert(node_id);
}

fake::Request SimService::transfer_request(std::string method, const std::string& url,
                                           const std::vector<std::pair<std::string, std::string>>& headers) {
  fake::Request request;
  request.method = std::move(method);
  const std::size_t at = url.find(fake::kTransferPrefix);
  request.target = at == std::string::npos ? url : url.substr(at);
  const std::size_t query = request.target.find('?');
  request.path = request.target.substr(0, query);
  request.query = query == std::string::npos ? "" : request.target.substr(query + 1);
  request.headers.emplace_back("host", std::string(kHost));
  for (const auto& [name, value] : headers) {
    std::string lower = name;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    request.headers.emplace_back(std::move(lower), value);
  }
  request.tls = true;
  return request;
}

drive::DriveFetchFn SimService::fetch_fn() {
  return [this](drive::DriveFetch fetch) -> boost::asio::awaitable<std::expected<uint16_t, std::string>> {
    if (roll(faults_.expired_urls)) drive_.expire_transfer_urls();
    fake::Request request = transfer_request("GET", fetch.url, fetch.headers);
    std::string line = fmt::format("GET {} {}", request.path, request.header("range").value_or("whole"));
    if (roll(faults_.transfer_failed)) {
      if (rng_() % 2 == 0) {
        note(line + " -> connection reset");
        co_return std::unexpected(std::string("the connection was reset"));
      }
      note(line + " -> 500");
      (void)fetch.on_head(500, std::nullopt);
      co_return 500;
    }
    calls_.push_back("GET");
    fake::Reply reply = drive_.handle(request);
    // The service answers for what it held when the request came; the rest is the line's time.
    const int64_t takes = transfer_ms(reply.body.size());
    {
      Running running(transfers_running_);
      if (takes > 0) co_await runtime::sleep(std::chrono::milliseconds(takes / 3));
    }
    std::optional<std::string> content_range;
    for (const auto& [name, value] : reply.headers)
      if (name == "Content-Range") content_range = value;
    std::string body = std::move(reply.body);
    bool cut = reply.status == 206 && !body.empty() && roll(faults_.short_body);
    if (cut) body.pop_back();
    note(fmt::format("{} -> {} {} ({} bytes{})", line, reply.status, content_range.value_or(""), body.size(),
                     cut ? ", one short" : ""));
    if (!fetch.on_head(static_cast<uint16_t>(reply.status), content_range)) co_return reply.status;
    // In two pieces, as a body arrives, with the line's time between them.
    const std::size_t half = body.size() / 2;
    if (half > 0 && !fetch.on_data(std::string_view(body).substr(0, half))) co_return reply.status;
    {
      Running running(transfers_running_);
      if (takes > 0) co_await runtime::sleep(std::chrono::milliseconds(takes - takes / 3));
    }
    if (body.size() > half) (void)fetch.on_data(std::string_view(body).substr(half));
    co_return static_cast<uint16_t>(reply.status);
  };
}

drive::DriveTransferFn SimService::transfer_fn() {
  return [this](drive::DriveTransfer transfer)
             -> boost::asio::awaitable<std::expected<drive::DriveTransferReply, std::string>> {
    // The first piece goes out, the rest is read as the line takes it: a file changed meanwhile sends a
    // body of both.
    std::string body;
    const int64_t takes = transfer_ms(static_cast<std::size_t>(std::max<int64_t>(transfer.body_size, 0)));
    for (bool first = true;; first = false) {
      auto piece = transfer.next_piece();
      if (!piece) {
        note(fmt::format("{} transfer: the body failed", transfer.method));
        co_return std::unexpected(piece.error());
      }
      if (piece->empty()) break;
      body += *piece;
      if (first) {
        Running running(transfers_running_);
        if (takes > 0) co_await runtime::sleep(std::chrono::milliseconds(takes / 2));
      }
    }
    {
      Running running(transfers_running_);
      if (takes > 0) co_await runtime::sleep(std::chrono::milliseconds(takes - takes / 2));
    }
    if (roll(faults_.expired_urls)) drive_.expire_transfer_urls();
    fake::Request request = transfer_request(transfer.method, transfer.url, transfer.headers);
    request.body = std::move(body);
    std::string line = fmt::format("{} {} ({} bytes, sha {})", request.method, request.path,
                                   request.body.size(), base::sha256_hex(request.body).substr(0, 12));
    if (roll(faults_.transfer_failed)) {
      if (rng_() % 2 == 0) {
        note(line + " -> connection reset");
        co_return std::unexpected(std::string("the connection was reset"));
      }
      note(line + " -> 500");
      co_return drive::DriveTransferReply{500, "Internal Server Error", std::nullopt};
    }
    calls_.push_back(request.method);
    fake::Reply reply = drive_.handle(request);
    drive::DriveTransferReply out{static_cast<uint16_t>(reply.status), reply.status == 200 ? "OK" : "Refused",
                                  std::nullopt};
    for (const auto& [name, value] : reply.headers)
      if (name == "ETag") out.etag = value;
    note(fmt::format("{} -> {} {}", line, reply.status, out.etag.value_or("")));
    co_return out;
  };
}

}  // namespace quorvel::drive_sim
