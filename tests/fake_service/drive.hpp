#pragma once

// The Drive side of the fake service: an in-memory tree and a change feed per drive (table), the operations
// under "/quorveldb/drive/" (roots, shared-with-me, changes, find, stat, mkdir, move, trash, fs/replace,
// download-url and the four upload steps), and the transfer URLs the service hands out, served by the same
// server: PUT of a whole upload or of one part (answering an ETag) and ranged GET of a file's bytes.
//
// Only live access tokens of Accounts are served. Ids, cursors, ETags and times are deterministic. A test
// changes the tree behind the client's back with the methods below; each change enters the drive's feed as
// the service would report it. handle() answers a request without sockets.
//
// Every method may be called from any thread.

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "fake_service/fake_service.hpp"

namespace quorvel::fake {

class Accounts;

inline constexpr std::string_view kDrivePrefix = "/quorveldb/drive/";
inline constexpr std::string_view kTransferPrefix = "/drive-transfers/";

class Drive {
 public:
  explicit Drive(Accounts& accounts);
  Drive(const Drive&) = delete;
  Drive& operator=(const Drive&) = delete;

  // Registers the Drive operations and the transfer URLs.
  void install(FakeService& service);
  // One request as the server would answer it.
  Reply handle(const Request& request);

  // The drives the user sees: "desktop/roots" serves these records as given, with the policy.
  void set_roots(nlohmann::json roots);
  void set_policy(nlohmann::json policy);
  // A drive with an empty tree; operations on an unknown table answer NOT_FOUND.
  void add_table(const std::string& table_id);
  // New ids are JSON integers from now on (text such as "n7" otherwise).
  void set_integer_ids(bool integers);

  // Changes behind the client's back, each entering the feed. Paths are service paths ("/a/b.txt"); missing
  // folders are made. Answers the item's id as text.
  std::string put_file(const std::string& table_id, const std::string& path, const std::string& bytes);
  std::string make_folder(const std::string& table_id, const std::string& path);
  // Items that were there long before the client came: no change enters the feed, and every cursor handed
  // out before counts as compacted. Each path is a service path; a folder must come before what it holds
  // (missing folders are made). Meant for large trees: it costs no lookup by path.
  struct SeedItem {
    std::string path;
    bool folder = false;
    std::string bytes;
  };
  void seed(const std::string& table_id, const std::vector<SeedItem>& items);
  void move(const std::string& table_id, const std::string& node_id, const std::string& new_path);
  void trash(const std::string& table_id, const std::string& node_id);
  void restore(const std::string& table_id, const std::string& node_id);
  void purge(const std::string& table_id, const std::string& node_id);
  // Shares an item of the drive with the user ("shared-with-me" lists it) with this role; an empty role
  // takes the share away.
  void share(const std::string& table_id, const std::string& node_id, const std::string& role);

  // What the service holds: the id at a path, an item's record as served, a file's bytes.
  std::optional<std::string> id_at(const std::string& table_id, const std::string& path) const;
  std::optional<nlohmann::json> record(const std::string& table_id, const std::string& node_id) const;
  std::optional<std::string> content(const std::string& table_id, const std::string& node_id) const;
  // Every live item of a drive in path order, as a listing of its top names it, read straight from the tables
  // (a test's look at the service, without a request's JSON both ways); nullopt for a drive it does not hold.
  struct Listed {
    std::string node_id;  // the id as text
    std::string path;     // "/a/b.txt"
    bool folder = false;
    int64_t version = 0;
    std::string sha256;  // files only
  };
  std::optional<std::vector<Listed>> listed(const std::string& table_id);

  // Pages of "find", "shared-with-me" and "changes" hold at most this many items, whatever the limit asked.
  void set_page_size(std::size_t items);
  // The feed: a cursor that misses a change made before this call counts as compacted (resyncRequired).
  void compact_feed(const std::string& table_id);
  // Whether a null cursor is answered with resyncRequired (true) or with the feed from its start (false, the
  // default).
  void set_resync_on_null_cursor(bool resync);

  // Uploads of at least `threshold` bytes go in parts of `part_size` (defaults: 8 MiB and 5 MiB).
  void set_upload_parts(uint64_t threshold, uint64_t part_size);
  // The next "uploads/create" answers this per-file error for its file.
  void fail_next_upload(std::string code, std::string message);

  enum class DownloadMode {
    normal,        // 206 with the asked range, 200 without one
    ignore_range,  // 200 with the whole file
    short_body,    // 206 whose body is one byte short of the range
    fail,          // the status given
  };
  void set_download_mode(DownloadMode mode, unsigned status = 500);
  // Every transfer URL handed out so far answers 403 from now on.
  void expire_transfer_urls();

  struct Node {
    nlohmann::json id;   // as served: text or an integer
    std::string key;     // the id as text
    std::string parent;  // the key of its folder; empty at the top of the drive
    std::string name;
    bool folder = false;
    std::string bytes;
    int64_t version = 1;
    uint64_t updated = 0;  // the feed sequence of its last content change, which gives contentUpdatedAt
    bool trashed = false;
    std::string role;  // shared with the user in this role
  };
  struct Table {
    std::map<std::string, Node, std::less<>> nodes;  // by key
    std::vector<nlohmann::json> feed;                // changes, each with its "seq"
    uint64_t next_seq = 1;
    uint64_t compacted_before = 0;  // cursors below this sequence are gone

    std::string path_of(const Node& node) const;  // "/a/b"
    // Neither the item nor any folder above it is in the trash.
    bool live(const Node& node) const;
    // The live item at a service path; nullptr for none and for the top ("/").
    Node* at(std::string_view path);
    nlohmann::json record(const Node& node) const;
    void note(std::string_view op, const Node& node, std::optional<std::string> old_path = {});
    // The live items below a folder prefix ("/" or "/a/"), (path, key) in path order. Kept while the tree
    // stands still: every change of the tree moves next_seq (note() does), which makes it stale.
    const std::vector<std::pair<std::string, std::string>>& listing(const std::string& prefix);

   private:
    struct Listing {
      uint64_t at_seq = 0;
      std::size_t at_size = 0;
      std::string prefix;
      std::vector<std::pair<std::string, std::string>> items;
    };
    std::optional<Listing> listing_;
  };
  struct Upload {
    std::string table_id;
    std::string base_path;
    nlohmann::json file;
    bool overwrite = false;
    bool multipart = false;
    uint64_t part_size = 0;
    uint64_t parts_total = 0;
    std::map<int64_t, std::string> parts;  // bytes received per part
    std::optional<std::string> single;     // bytes of a one-piece upload
    bool completed = false;                // multipart: the parts were listed back with their ETags
    bool committed = false;
  };

 private:
  Node& add_node(Table& table, std::string parent, std::string name, bool folder);
  // The folder at a path, made with its parents when missing; nullptr when a file is in the way.
  Node* ensure_folder(Table& table, std::string_view path, bool record_changes);

  Reply operation(const Request& request, std::string_view name, const nlohmann::json& body);
  Reply transfer(const Request& request);

  // The helpers below expect mutex_ to be held.
  Table* table(std::string_view table_id);
  const Table* table(std::string_view table_id) const;
  std::string new_id();
  std::string url_base(const Request& request) const;

  Reply roots_op();
  Reply shared_with_me_op(const nlohmann::json& body);
  Reply changes_op(const nlohmann::json& body);
  Reply find_op(const nlohmann::json& body);
  Reply stat_op(const nlohmann::json& body);
  Reply mkdir_op(const nlohmann::json& body);
  Reply move_op(const nlohmann::json& body);
  Reply trash_op(const nlohmann::json& body);
  Reply replace_op(const nlohmann::json& body);
  Reply download_url_op(const Request& request, const nlohmann::json& body);
  Reply upload_create_op(const Request& request, const nlohmann::json& body);
  Reply upload_part_urls_op(const Request& request, const nlohmann::json& body);
  Reply upload_complete_op(const nlohmann::json& body);
  Reply upload_commit_op(const nlohmann::json& body);

  Accounts& accounts_;
  mutable std::mutex mutex_;
  nlohmann::json roots_ = nlohmann::json::array();
  nlohmann::json policy_ = nlohmann::json::object();
  std::map<std::string, Table, std::less<>> tables_;
  std::map<std::string, Upload, std::less<>> uploads_;
  bool integer_ids_ = false;
  uint64_t next_id_ = 1;
  uint64_t next_upload_ = 1;
  bool resync_on_null_ = false;
  uint64_t part_threshold_ = 8u << 20;
  uint64_t part_size_ = 5u << 20;
  std::optional<std::pair<std::string, std::string>> upload_failure_;
  DownloadMode download_mode_ = DownloadMode::normal;
  unsigned download_status_ = 500;
  uint64_t url_generation_ = 1;
  std::size_t page_size_ = SIZE_MAX;
};

}  // namespace quorvel::fake
