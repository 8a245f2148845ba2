/*
 * Serves the notification routes from per-user state kept under one mutex. The constructor
 * registers four exact routes and one prefix route with the service. Each handler authorizes the
 * caller through the service's accounts, then reads or changes that user's UserNotes, while the
 * test-facing setters change the same maps directly. A user's entry comes into being on first
 * touch, by a setter or by an authorized request, so an unknown email reads as empty. Action
 * outcomes are keyed by id and action alone and are shared by every user.
 */
#include "fake_service/notifications.hpp"

#include <algorithm>

#include "base/url.hpp"
#include "fake_service/accounts.hpp"

namespace quorvel::fake {

namespace {

// Also the prefix of the action route; the four exact paths registered beside it still reach their
// own handlers, since the service tries exact paths before prefixes.
constexpr std::string_view kActionsPrefix = "/notifications/";

Reply unauthorized() {
  return Reply::json(401, {{"statusCode", 401}, {"message", "unauthorized"}});
}

}  // namespace

Notifications::Notifications(FakeService& service) : service_(service) {
  service.route("/notifications/read", [this](const Request& r) { return read(r); });
  service.route("/notifications/unread-count", [this](const Request& r) { return unread_count(r); });
  service.route("/notifications/preferences/get", [this](const Request& r) { return preferences(r); });
  service.route("/notifications/inbox", [this](const Request& r) { return inbox(r); });
  service.route_prefix(std::string(kActionsPrefix), [this](const Request& r) { return action(r); });
}

void Notifications::add_item(const std::string& email, nlohmann::json item) {
  std::lock_guard held(mutex_);
  users_[email].items.push_back(std::move(item));
}

void Notifications::clear_items(const std::string& email) {
  std::lock_guard held(mutex_);
  users_[email].items.clear();
  users_[email].read.clear();
}

void Notifications::set_unread_count(const std::string& email, nlohmann::json value) {
  std::lock_guard held(mutex_);
  users_[email].unread_count = std::move(value);
}

void Notifications::set_preferences(const std::string& email, nlohmann::json categories) {
  std::lock_guard held(mutex_);
  users_[email].categories = std::move(categories);
}

void Notifications::set_action_outcome(const std::string& id, const std::string& action,
                                       ActionOutcome outcome) {
  std::lock_guard held(mutex_);
  outcomes_[{id, action}] = std::move(outcome);
}

std::vector<std::string> Notifications::read_marks(const std::string& email) const {
  std::lock_guard held(mutex_);
  auto found = users_.find(email);
  return found == users_.end() ? std::vector<std::string>() : found->second.read;
}

// Uses operator[], so an authorized caller without notes gets a fresh empty entry, which the
// handlers serve as no items and no marks.
Notifications::UserNotes* Notifications::notes_of(const Request& request) {
  auto caller = service_.accounts().authorize(request);
  return caller ? &users_[caller->email] : nullptr;
}

// An item with a non-null "readAt" is read outright. Otherwise it is read only if a mark matches
// its "id" as dumped JSON, so only string ids can match: the mark 42 dumps with quotes and matches
// the string id "42" but never the number 42. An item without "id" dumps as null and stays unread.
bool Notifications::unread(const UserNotes& notes, const nlohmann::json& item) const {
  if (item.contains("readAt") && !item["readAt"].is_null()) return false;
  const auto id = item.value("id", nlohmann::json()).dump();
  return std::none_of(notes.read.begin(), notes.read.end(),
                      [&](const std::string& read) { return nlohmann::json(read).dump() == id; });
}

Reply Notifications::read(const Request& request) {
  std::lock_guard held(mutex_);
  auto* notes = notes_of(request);
  if (!notes) return unauthorized();
  const auto body = request.json();
  // Ids that are not strings are skipped, and a repeated id is appended again; a body without an
  // "ids" array still answers 200.
  if (body.is_object() && body.contains("ids") && body["ids"].is_array()) {
    for (const auto& id : body["ids"])
      if (id.is_string()) notes->read.push_back(id.get<std::string>());
  }
  return Reply::json(200, nlohmann::json::object());
}

Reply Notifications::unread_count(const Request& request) {
  std::lock_guard held(mutex_);
  auto* notes = notes_of(request);
  if (!notes) return unauthorized();
  // A value set by the test wins whatever its type; only null falls back to counting the unread
  // items.
  if (!notes->unread_count.is_null()) return Reply::json(200, {{"unreadCount", notes->unread_count}});
  const auto count = std::count_if(notes->items.begin(), notes->items.end(),
                                   [&](const nlohmann::json& item) { return unread(*notes, item); });
  return Reply::json(200, {{"unreadCount", count}});
}

Reply Notifications::preferences(const Request& request) {
  std::lock_guard held(mutex_);
  auto* notes = notes_of(request);
  if (!notes) return unauthorized();
  nlohmann::json body = nlohmann::json::object();
  if (notes->categories) body["categories"] = *notes->categories;
  return Reply::json(200, body);
}

Reply Notifications::inbox(const Request& request) {
  std::lock_guard held(mutex_);
  auto* notes = notes_of(request);
  if (!notes) return unauthorized();
  const auto body = request.json();
  // Only a "filter" object whose "state" is exactly "UNREAD" narrows the list; anything else lists
  // all items.
  const bool unread_only = body.is_object() && body.contains("filter") && body["filter"].is_object() &&
                           body["filter"].value("state", "") == "UNREAD";
  std::size_t limit = 50;
  // Only an unsigned number replaces the default of 50: a negative or fractional limit keeps 50,
  // and 0 yields no items.
  if (body.is_object() && body.contains("limit") && body["limit"].is_number_unsigned())
    limit = body["limit"].get<std::size_t>();
  nlohmann::json items = nlohmann::json::array();
  for (const auto& item : notes->items) {
    if (items.size() >= limit) break;
    if (!unread_only || unread(*notes, item)) items.push_back(item);
  }
  // There is a single page: nextCursor is always null.
  return Reply::json(200, {{"items", items}, {"nextCursor", nullptr}});
}

Reply Notifications::action(const Request& request) {
  // "/notifications/{id}/actions/{action}", each part percent-encoded.
  std::string_view rest = request.path;
  rest.remove_prefix(kActionsPrefix.size());
  const auto slash = rest.find("/actions/");
  // "/actions/" is nine characters, hence slash + 9. Example: "/notifications/n%201/actions/open"
  // gives rest "n%201/actions/open" and slash 5, so the id is the decoded "n%201" and the action
  // is "open". A further slash after the action answers 404.
  if (slash == std::string_view::npos || rest.find('/', slash + 9) != std::string_view::npos)
    return Reply::json(404, {{"statusCode", 404}, {"message", "no such operation"}});
  const std::string id = base::percent_decode(rest.substr(0, slash));
  const std::string action = base::percent_decode(rest.substr(slash + 9));
  // The path is parsed before the lock is taken; the lock then covers authorization and the
  // outcome lookup.
  std::lock_guard held(mutex_);
  if (!notes_of(request)) return unauthorized();
  auto found = outcomes_.find({id, action});
  // An action with no outcome set answers 200 with an empty object, whatever id or action was
  // named.
  if (found == outcomes_.end()) return Reply::json(200, nlohmann::json::object());
  nlohmann::json body = nlohmann::json::object();
  if (found->second.result) body["result"] = *found->second.result;
  if (found->second.message) body["message"] = *found->second.message;
  return Reply::json(found->second.status, body);
}

}  // namespace quorvel::fake
