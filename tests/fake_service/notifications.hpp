#pragma once

// The notification operations of the fake service over an in-memory state per user: "/notifications/read",
// "/notifications/unread-count", "/notifications/preferences/get", "/notifications/inbox" and
// "/notifications/{id}/actions/{action}". Each answers only a caller with a live access token (else 401).
// A user's unread count is the number of their items without "readAt" that no read mark reached, unless a
// test sets the value to serve; an action answers what the test set for it, 200 with an empty object
// otherwise. Requests are recorded by the service like any other.
//
// Every method may be called from any thread.

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fake_service/fake_service.hpp"

namespace quorvel::fake {

// What one action answers.
struct ActionOutcome {
  unsigned status = 200;
  std::optional<std::string> result;
  std::optional<std::string> message;
};

class Notifications {
 public:
  // Registers the routes; `service` must outlive this object's use.
  explicit Notifications(FakeService& service);

  // Adds a notification record for the user, as given (its "createdAt" included); the inbox lists the
  // items in the order added.
  void add_item(const std::string& email, nlohmann::json item);
  // Forgets the user's items and read marks.
  void clear_items(const std::string& email);
  // The "unreadCount" to serve, whatever its type; null serves the count of unread items again.
  void set_unread_count(const std::string& email, nlohmann::json value);
  // The "categories" of the preferences reply, whatever its type; absent until set.
  void set_preferences(const std::string& email, nlohmann::json categories);
  // What "/notifications/{id}/actions/{action}" answers.
  void set_action_outcome(const std::string& id, const std::string& action, ActionOutcome outcome);

  // The ids the user marked read, in order.
  std::vector<std::string> read_marks(const std::string& email) const;

 private:
  struct UserNotes {
    std::vector<nlohmann::json> items;
    std::vector<std::string> read;
    nlohmann::json unread_count;
    std::optional<nlohmann::json> categories;
  };

  Reply read(const Request& request);
  Reply unread_count(const Request& request);
  Reply preferences(const Request& request);
  Reply inbox(const Request& request);
  Reply action(const Request& request);
  // The caller's notes, or none for a caller without a live token. Expects mutex_ to be held.
  UserNotes* notes_of(const Request& request);
  bool unread(const UserNotes& notes, const nlohmann::json& item) const;

  FakeService& service_;
  mutable std::mutex mutex_;
  std::map<std::string, UserNotes> users_;
  std::map<std::pair<std::string, std::string>, ActionOutcome> outcomes_;
};

}  // namespace quorvel::fake
