/*
 * Keeps an in-memory registry of two hives, each a tree of shared Nodes whose children and values
 * are keyed by name_key. The tree sits under one lock in a RegistryTree, which is shared by the
 * registry and every key it opens. open_key and create_key check a failure switch, split the
 * backslash path, walk the tree and return an EmulatedKey holding the node. delete_key detaches a
 * subtree and flags it as deleted, so keys still open on it fail. put, get, put_key and key_exists
 * act on the tree directly, with no failure switches or access checks.
 */
#include "platform/emulated/emulated_registry.hpp"

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "base/fatal.hpp"
#include "base/locked.hpp"
#include "base/text.hpp"
#include "platform/emulated/names.hpp"

namespace quorvel::platform::emulated {

namespace {

// Windows' own error numbers, kept in the errors for log lines.
constexpr std::uint32_t kFileNotFound = 2;
constexpr std::uint32_t kAccessDenied = 5;
constexpr std::uint32_t kInvalidParameter = 87;
constexpr std::uint32_t kKeyDeleted = 1018;
// Each level is checked against its UTF-16 length, so the limit counts UTF-16 code units, not
// UTF-8 bytes.
constexpr std::size_t kMaxKeyNameLength = 255;

struct StoredValue {
  // The name as last given, kept beside the map key that name_key derives from it.
  std::string name;
  RegistryValue value;
};

struct Node {
  std::string name;
  std::map<std::u16string, StoredValue> values;
  std::map<std::u16string, std::shared_ptr<Node>> children;
  // Set by mark_deleted when the key is removed. Keys already open keep the node alive through
  // shared_ptr and see this flag.
  bool deleted = false;
};

struct Hives {
  std::shared_ptr<Node> local_machine = std::make_shared<Node>();
  std::shared_ptr<Node> current_user = std::make_shared<Node>();

  // Any hive other than local_machine maps to current_user.
  const std::shared_ptr<Node>& root(RegistryHive hive) const {
    return hive == RegistryHive::local_machine ? local_machine : current_user;
  }
};

std::vector<std::string> operation_names() {
  return {"registry.open_key",    "registry.create_key", "registry.delete_key",
          "registry.query_value", "registry.set_value",  "registry.delete_value"};
}

PlatformError error(PlatformErrorCode code, std::string message, std::uint32_t system_code) {
  return PlatformError{code, std::move(message), system_code};
}

std::expected<std::vector<std::string>, PlatformError> split_path(std::string_view path) {
  std::vector<std::string> levels;
  // An empty path means the hive itself, with zero levels; open_key and create_key accept it and
  // delete_key rejects it.
  if (path.empty()) return levels;
  std::size_t start = 0;
  for (;;) {
    std::size_t end = path.find('\\', start);
    std::string_view level = path.substr(start, end == std::string_view::npos ? end : end - start);
    if (level.empty() || base::utf8_to_utf16(level).size() > kMaxKeyNameLength)
      return std::unexpected(error(PlatformErrorCode::invalid_argument,
                                   "invalid key path \"" + std::string(path) + "\"", kInvalidParameter));
    levels.emplace_back(level);
    if (end == std::string_view::npos) return levels;
    start = end + 1;
  }
}

// The hive's name, then a backslash and the path when there is one. This text names keys in
// failure switches and error messages.
std::string subject_of(RegistryHive hive, std::string_view path) {
  std::string subject(hive_name(hive));
  if (!path.empty()) {
    subject += '\\';
    subject += path;
  }
  return subject;
}

// The node at `levels` under `root`, creating missing ones when `create`; null when missing.
std::shared_ptr<Node> walk(const std::shared_ptr<Node>& root, const std::vector<std::string>& levels,
                           bool create) {
  // Every caller holds the hives lock during the walk; where the lock is a temporary, it lasts
  // until the end of the calling statement.
  std::shared_ptr<Node> node = root;
  for (const auto& level : levels) {
    auto key = name_key(level);
    auto it = node->children.find(key);
    if (it == node->children.end()) {
      if (!create) return nullptr;
      auto child = std::make_shared<Node>();
      // A created level keeps the spelling of the path that created it.
      child->name = level;
      it = node->children.emplace(std::move(key), std::move(child)).first;
    }
    node = it->second;
  }
  return node;
}

void mark_deleted(Node& node) {
  node.deleted = true;
  // Recurses over the whole subtree, so keys open on descendants fail too.
  for (auto& [key, child] : node.children) mark_deleted(*child);
}

}  // namespace

struct RegistryTree {
  // One lock covers both hives and every node; each key method takes it before reading or changing
  // its node.
  base::Locked<Hives> hives{"registry lock"};
  FailureSwitches failures{operation_names()};
};

namespace {

class EmulatedKey final : public RegistryKey {
 public:
  EmulatedKey(std::shared_ptr<RegistryTree> tree, std::shared_ptr<Node> node, std::string subject,
              RegistryAccess access)
      : tree_(std::move(tree)), node_(std::move(node)), subject_(std::move(subject)), access_(access) {}

  std::expected<RegistryQuery, PlatformError> query_value(std::string_view name,
                                                          std::span<std::uint8_t> buffer) override {
    // The switch is checked before the deleted flag and the value lookup, so a set switch takes
    // precedence over those errors.
    if (auto failure = tree_->failures.check("registry.query_value", value_subject(name)))
      return std::unexpected(std::move(*failure));
    auto hives = tree_->hives.lock();
    if (node_->deleted) return std::unexpected(deleted());
    auto it = node_->values.find(name_key(name));
    if (it == node_->values.end())
      return std::unexpected(error(PlatformErrorCode::not_found,
                                   "no value \"" + std::string(name) + "\" in " + subject_, kFileNotFound));
    const RegistryValue& value = it->second.value;
    auto size = static_cast<std::uint32_t>(value.data.size());
    // When the buffer is too small, answers the type, the needed size and true, and copies
    // nothing; for example, 10 bytes into an 8-byte buffer give size 10. The caller can retry with
    // a buffer of that size.
    if (value.data.size() > buffer.size()) return RegistryQuery{value.type, size, true};
    std::copy(value.data.begin(), value.data.end(), buffer.begin());
    return RegistryQuery{value.type, size, false};
  }

  std::expected<void, PlatformError> set_value(std::string_view name, RegistryType type,
                                               std::span<const std::uint8_t> data) override {
    if (auto failure = tree_->failures.check("registry.set_value", value_subject(name)))
      return std::unexpected(std::move(*failure));
    // Access is checked before the lock and the deleted flag, so a read-only key on a deleted node
    // reports access denied.
    if (access_ != RegistryAccess::read_write) return std::unexpected(read_only());
    auto hives = tree_->hives.lock();
    if (node_->deleted) return std::unexpected(deleted());
    // Replaces any earlier value under the same key, including its type and stored name.
    node_->values[name_key(name)] =
        StoredValue{std::string(name), RegistryValue{type, {data.begin(), data.end()}}};
    return {};
  }

  std::expected<void, PlatformError> delete_value(std::string_view name) override {
    if (auto failure = tree_->failures.check("registry.delete_value", value_subject(name)))
      return std::unexpected(std::move(*failure));
    if (access_ != RegistryAccess::read_write) return std::unexpected(read_only());
    auto hives = tree_->hives.lock();
    if (node_->deleted) return std::unexpected(deleted());
    if (node_->values.erase(name_key(name)) == 0)
      return std::unexpected(error(PlatformErrorCode::not_found,
                                   "no value \"" + std::string(name) + "\" in " + subject_, kFileNotFound));
    return {};
  }

 private:
  // The key's subject, a backslash and the value name, used as the subject for value switches.
  std::string value_subject(std::string_view name) const { return subject_ + "\\" + std::string(name); }
  PlatformError deleted() const {
    return error(PlatformErrorCode::failed, subject_ + " has been deleted", kKeyDeleted);
  }
  PlatformError read_only() const {
    return error(PlatformErrorCode::access_denied, subject_ + " is open for reading only", kAccessDenied);
  }

  std::shared_ptr<RegistryTree> tree_;
  std::shared_ptr<Node> node_;
  std::string subject_;
  RegistryAccess access_;
};

}  // namespace

bool is_valid_key_path(std::string_view path) {
  return split_path(path).has_value();
}

EmulatedRegistry::EmulatedRegistry() : tree_(std::make_shared<RegistryTree>()) {}
EmulatedRegistry::~EmulatedRegistry() = default;

FailureSwitches& EmulatedRegistry::failures() {
  return tree_->failures;
}

std::expected<std::unique_ptr<RegistryKey>, PlatformError> EmulatedRegistry::open_key(RegistryHive hive,
                                                                                      std::string_view path,
                                                                                      RegistryAccess access) {
  std::string subject = subject_of(hive, path);
  if (auto failure = tree_->failures.check("registry.open_key", subject)) return std::unexpected(*failure);
  auto levels = split_path(path);
  if (!levels) return std::unexpected(levels.error());
  // The temporary lock guards the walk and is released before the key object is made.
  auto node = walk(tree_->hives.lock()->root(hive), *levels, false);
  if (!node) return std::unexpected(error(PlatformErrorCode::not_found, "no key " + subject, kFileNotFound));
  // access is only stored here; set_value and delete_value check it later.
  return std::make_unique<EmulatedKey>(tree_, std::move(node), std::move(subject), access);
}

std::expected<std::unique_ptr<RegistryKey>, PlatformError> EmulatedRegistry::create_key(
    RegistryHive hive, std::string_view path, RegistryAccess access) {
  std::string subject = subject_of(hive, path);
  if (auto failure = tree_->failures.check("registry.create_key", subject)) return std::unexpected(*failure);
  auto levels = split_path(path);
  if (!levels) return std::unexpected(levels.error());
  // A walk with create never returns null. An existing key is opened as it is, and the result does
  // not tell whether the key was new.
  auto node = walk(tree_->hives.lock()->root(hive), *levels, true);
  return std::make_unique<EmulatedKey>(tree_, std::move(node), std::move(subject), access);
}

std::expected<void, PlatformError> EmulatedRegistry::delete_key(RegistryHive hive, std::string_view path) {
  std::string subject = subject_of(hive, path);
  if (auto failure = tree_->failures.check("registry.delete_key", subject)) return std::unexpected(*failure);
  auto levels = split_path(path);
  if (!levels) return std::unexpected(levels.error());
  if (levels->empty())
    return std::unexpected(
        error(PlatformErrorCode::invalid_argument, "a hive cannot be deleted", kAccessDenied));
  auto hives = tree_->hives.lock();
  // Copied before pop_back, because back() refers to the element being removed.
  std::string last = levels->back();
  levels->pop_back();
  auto parent = walk(hives->root(hive), *levels, false);
  if (parent) {
    auto it = parent->children.find(name_key(last));
    if (it != parent->children.end()) {
      // Marked before the erase, which may drop the tree's last owner of the subtree; keys still
      // open hold their nodes and then see deleted.
      mark_deleted(*it->second);
      parent->children.erase(it);
      return {};
    }
  }
  // A missing parent and a missing child both report not_found.
  return std::unexpected(error(PlatformErrorCode::not_found, "no key " + subject, kFileNotFound));
}

void EmulatedRegistry::put(RegistryHive hive, std::string_view path, std::string_view name,
                           RegistryValue value) {
  auto levels = split_path(path);
  // On a bad path these setup helpers stop the process instead of returning an error.
  if (!levels) base::fatal("EmulatedRegistry::put: " + levels.error().message);
  auto hives = tree_->hives.lock();
  auto node = walk(hives->root(hive), *levels, true);
  node->values[name_key(name)] = StoredValue{std::string(name), std::move(value)};
}

std::optional<RegistryValue> EmulatedRegistry::get(RegistryHive hive, std::string_view path,
                                                   std::string_view name) const {
  auto levels = split_path(path);
  // An invalid path reads as absent, not as an error.
  if (!levels) return std::nullopt;
  auto hives = tree_->hives.lock();
  auto node = walk(hives->root(hive), *levels, false);
  if (!node) return std::nullopt;
  auto it = node->values.find(name_key(name));
  if (it == node->values.end()) return std::nullopt;
  return it->second.value;
}

void EmulatedRegistry::put_key(RegistryHive hive, std::string_view path) {
  auto levels = split_path(path);
  if (!levels) base::fatal("EmulatedRegistry::put_key: " + levels.error().message);
  walk(tree_->hives.lock()->root(hive), *levels, true);
}

bool EmulatedRegistry::key_exists(RegistryHive hive, std::string_view path) const {
  auto levels = split_path(path);
  // An invalid path short-circuits to false without taking the lock.
  return levels && walk(tree_->hives.lock()->root(hive), *levels, false) != nullptr;
}

}  // namespace quorvel::platform::emulated
