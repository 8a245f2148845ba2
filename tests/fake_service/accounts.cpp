/*
 * Plays the account side of a fake sign-in service for tests. A browser-style login hands out
 * one-time codes, and the code route turns a code into a grant that holds a refresh token, plus
 * access tokens added over time. All state lives in vectors guarded by mutex_: users, values
 * handed out by "/user/sign", pending codes, grants, access tokens and device records. Each public
 * method and route handler takes the lock once, and the private helpers assume it is held. The
 * code, refresh and revoke routes need a header value from "/user/sign", while the tenant route
 * needs a live access token instead.
 */
#include "fake_service/accounts.hpp"

#include <algorithm>
#include <utility>

#include <fmt/format.h>
#include <boost/url/encode.hpp>
#include <boost/url/rfc/unreserved_chars.hpp>

#include "base/crypto.hpp"
#include "base/encoding.hpp"

namespace quorvel::fake {
namespace {

using nlohmann::json;

// Yields the prefix followed by the hex form of 16 random bytes, so every token, code and signed
// value has a recognisable kind such as "rt-" or "at-".
std::string random_text(std::string_view prefix) {
  return std::string(prefix) + base::hex_lower(base::random_bytes(16));
}

// Gives one error body shape for every refused route, e.g. refusal(400, "invalid_grant") yields
// {"statusCode":400,"message":"invalid_grant"}.
Reply refusal(unsigned status, std::string_view message) {
  return Reply::json(status, {{"statusCode", status}, {"message", message}});
}

// Folds a non-object body, an absent key and a non-string value into one empty answer, so callers
// only compare the result with stored values.
std::string text_of(const json& body, const char* key) {
  if (!body.is_object() || !body.contains(key) || !body[key].is_string()) return {};
  return body[key].get<std::string>();
}

// Percent-encodes everything outside the RFC 3986 unreserved set, so an error such as "access
// denied" lands in the redirect query as "access%20denied".
std::string form_encode(std::string_view text) {
  return boost::urls::encode(text, boost::urls::unreserved_chars);
}

std::string sign_in_page(std::string_view heading) {
  return fmt::format(
      "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>Sign in</title></head>"
      "<body><h1>{}</h1></body></html>",
      heading);
}

}  // namespace

// The first company listed, "c-1", is the one new_grant picks when a sign-in names no company.
Accounts::Accounts() {
  users_.push_back(FakeUser{"u-1", "ada@example.com", {{"c-1", "Acme"}, {"c-2", "Globex"}}});
}

// Each handler captures this, so the Accounts object must outlive the service's use of these
// routes.
void Accounts::install(FakeService& service) {
  service.route("/user/sign", [this](const Request& r) { return sign(r); });
  service.route("/user/native-login", [this](const Request& r) { return native_login(r); });
  service.route("/user/oauth/code", [this](const Request& r) { return exchange_code(r); });
  service.route("/user/oauth/refresh", [this](const Request& r) { return refresh(r); });
  service.route("/user/oauth/tenant", [this](const Request& r) { return tenant(r); });
  service.route("/user/oauth/revoke", [this](const Request& r) { return revoke(r); });
}

void Accounts::set_client_id(std::string client_id) {
  std::lock_guard lock(mutex_);
  client_id_ = std::move(client_id);
}

void Accounts::set_expires_in(json seconds) {
  std::lock_guard lock(mutex_);
  expires_in_ = std::move(seconds);
}

void Accounts::set_rotate_refresh_tokens(bool rotate) {
  std::lock_guard lock(mutex_);
  rotate_ = rotate;
}

void Accounts::set_login_error(std::string error) {
  std::lock_guard lock(mutex_);
  login_error_ = std::move(error);
}

void Accounts::set_login_email(std::string email) {
  std::lock_guard lock(mutex_);
  login_email_ = std::move(email);
}

void Accounts::add_user(FakeUser user) {
  std::lock_guard lock(mutex_);
  users_.push_back(std::move(user));
}

// Creates a grant and stores an access token for it, but returns only the refresh token; a caller
// wanting an access token passes that refresh token to issue_access_token.
std::string Accounts::sign_in(const std::string& email, const std::string& company_id) {
  std::lock_guard lock(mutex_);
  Grant& grant = new_grant(email, company_id);
  new_access_token(grant);
  return grant.refresh_token;
}

// Returns empty for an empty, unknown or revoked refresh token; otherwise adds an access token and
// leaves the refresh token as it is, even when rotation is on.
std::string Accounts::issue_access_token(std::string_view refresh_token) {
  std::lock_guard lock(mutex_);
  Grant* grant = grant_of_refresh(refresh_token);
  return grant ? new_access_token(*grant) : std::string();
}

bool Accounts::refresh_token_valid(std::string_view refresh_token) const {
  std::lock_guard lock(mutex_);
  return std::any_of(grants_.begin(), grants_.end(),
                     [&](const Grant& g) { return !g.revoked && g.refresh_token == refresh_token; });
}

// True only when the token was issued, has not been cleared by expire_access_tokens, and its grant
// is not revoked.
bool Accounts::access_token_valid(std::string_view access_token) const {
  std::lock_guard lock(mutex_);
  return live_grant_of_access(access_token) != nullptr;
}

std::optional<Caller> Accounts::authorize(const Request& request) const {
  std::lock_guard lock(mutex_);
  return caller_of(request);
}

// Only the access-token list is cleared; grants and refresh tokens survive, so a refresh still
// yields new access tokens.
void Accounts::expire_access_tokens() {
  std::lock_guard lock(mutex_);
  access_tokens_.clear();
}

std::vector<json> Accounts::devices() const {
  std::lock_guard lock(mutex_);
  return devices_;
}

std::size_t Accounts::grants_issued() const {
  std::lock_guard lock(mutex_);
  return grants_.size();
}

// Each call adds one more accepted header value and none is ever removed, so any value handed out
// earlier keeps passing signed_header_ok.
Reply Accounts::sign(const Request&) {
  std::lock_guard lock(mutex_);
  signed_tokens_.push_back(random_text("st-"));
  return Reply::json(200, {{"signedToken", signed_tokens_.back()}});
}

// The browser's sign-in page, already signed in: it sends the browser straight back to the redirect URI.
Reply Accounts::native_login(const Request& request) {
  auto redirect_uri = request.query_param("redirect_uri");
  auto state = request.query_param("state");
  auto challenge = request.query_param("code_challenge");
  auto client_id = request.query_param("client_id");
  // The query is checked before the lock is taken: a missing parameter, an empty redirect_uri, or
  // a method other than "S256" gives the 400 page without touching any state.
  if (!redirect_uri || redirect_uri->empty() || !state || !challenge || !client_id ||
      request.query_param("code_challenge_method") != "S256")
    return Reply::html(400, sign_in_page("This sign-in link isn't valid"));

  std::lock_guard lock(mutex_);
  if (!client_id_.empty() && *client_id != client_id_)
    return Reply::html(400, sign_in_page("This sign-in link isn't valid"));
  std::string location = *redirect_uri + (redirect_uri->find('?') == std::string::npos ? "?" : "&");
  // A configured error replaces the code, so no pending code is stored and nothing from this visit
  // can be exchanged later.
  if (!login_error_.empty()) {
    location += "error=" + form_encode(login_error_);
  } else {
    std::string code = random_text("code-");
    // The pending code captures login_email_ as it is now, so changing it later affects only codes
    // handed out afterwards.
    codes_.emplace_back(code, PendingCode{*client_id, *redirect_uri, *challenge, login_email_,
                                          request.query_param("device_name").value_or("")});
    location += "code=" + form_encode(code);
  }
  // The state goes last and is sent in both outcomes, so the app can match an error or a code to
  // its request.
  location += "&state=" + form_encode(*state);
  Reply reply = Reply::redirect(location);
  reply.headers.emplace_back("Content-Type", "text/html; charset=utf-8");
  reply.body = sign_in_page("Returning to the app");
  return reply;
}

Reply Accounts::exchange_code(const Request& request) {
  // The body is parsed before the lock is taken, so a slow parse doesn't hold up other handlers.
  json body = request.json();
  std::lock_guard lock(mutex_);
  if (!signed_header_ok(request)) return refusal(401, "signed header required");
  std::string code = text_of(body, "code");
  auto pending = std::find_if(codes_.begin(), codes_.end(), [&](const auto& c) { return c.first == code; });
  if (code.empty() || pending == codes_.end()) return refusal(400, "invalid_grant");
  // The code is removed before the client, redirect URI and verifier checks run, so a failed check
  // still uses the code up.
  PendingCode issued = pending->second;
  codes_.erase(pending);  // a code is good for one exchange only
  std::string verifier = text_of(body, "codeVerifier");
  // PKCE S256: the verifier's SHA-256 digest, base64url-encoded, must equal the challenge stored
  // by native_login.
  std::string challenge = base::base64url_encode(base::sha256(verifier));
  if (!client_ok(body) || text_of(body, "clientId") != issued.client_id ||
      text_of(body, "redirectUri") != issued.redirect_uri || challenge != issued.challenge)
    return refusal(400, "invalid_grant");
  // A record is appended on each successful exchange, as null when the body has no "device", so
  // devices() lines up with the exchanges.
  devices_.push_back(body.value("device", json()));
  // An empty company lets new_grant put the grant in the user's first company.
  Grant& grant = new_grant(issued.email, "");
  new_access_token(grant);
  return Reply::json(200, token_reply(grant, true, true));
}

Reply Accounts::refresh(const Request& request) {
  json body = request.json();
  std::lock_guard lock(mutex_);
  if (!signed_header_ok(request)) return refusal(401, "signed header required");
  if (!client_ok(body)) return refusal(400, "invalid_client");
  // With rotation on, the token is replaced in place, so the old one stops matching at once; the
  // reply carries a refresh token only when rotated and never the profile.
  Grant* grant = grant_of_refresh(text_of(body, "refreshToken"));
  if (!grant) return refusal(400, "invalid_grant");
  if (rotate_) grant->refresh_token = random_text("rt-");
  return Reply::json(200, token_reply(*grant, rotate_, false));
}

Reply Accounts::tenant(const Request& request) {
  json body = request.json();
  std::lock_guard lock(mutex_);
  auto caller = caller_of(request);
  if (!caller) return refusal(401, "access token required");
  if (!client_ok(body)) return refusal(400, "invalid_client");
  Grant* grant = grant_of_refresh(text_of(body, "refreshToken"));
  // The access token and the refresh token must belong to one grant; e.g. an access token of g-1
  // sent with g-2's refresh token gives invalid_grant.
  if (!grant || grant->id != caller->grant_id) return refusal(400, "invalid_grant");
  const FakeUser* member = user(grant->email);
  std::string company_id = text_of(body, "companyId");
  // Gives 403 for a grant whose email has no user, or a company id outside that user's companies.
  if (!member || std::none_of(member->companies.begin(), member->companies.end(),
                              [&](const FakeCompany& c) { return c.id == company_id; }))
    return refusal(403, "forbidden");
  // The grant itself changes, so access tokens already issued for it now report the new company
  // through caller_of.
  grant->company_id = company_id;
  if (rotate_) grant->refresh_token = random_text("rt-");
  return Reply::json(200, token_reply(*grant, rotate_, true));
}

Reply Accounts::revoke(const Request& request) {
  json body = request.json();
  std::lock_guard lock(mutex_);
  if (!signed_header_ok(request)) return refusal(401, "signed header required");
  // The grant is marked revoked rather than removed, so its refresh token and every access token
  // for it fail from now on, because each lookup skips revoked grants.
  if (Grant* grant = grant_of_refresh(text_of(body, "refreshToken"))) grant->revoked = true;
  // Revoking an unknown token is no error: the outcome is the same.
  return Reply::json(200, json::object());
}

bool Accounts::signed_header_ok(const Request& request) const {
  auto header = request.header(kSignedHeader);
  // The header must equal a value handed out by sign(), found by a linear search over every value
  // issued so far.
  return header && std::find(signed_tokens_.begin(), signed_tokens_.end(), *header) != signed_tokens_.end();
}

std::optional<Caller> Accounts::caller_of(const Request& request) const {
  auto header = request.header("authorization");
  // The scheme match is case-sensitive with exactly one space, which is why substr(6) takes the
  // rest of the header as the token.
  if (!header || !header->starts_with("OAuth ")) return std::nullopt;
  const Grant* grant = live_grant_of_access(std::string_view(*header).substr(6));
  if (!grant) return std::nullopt;
  return Caller{grant->email, grant->company_id, grant->id};
}

// Stops at the first entry holding the token: if that entry's grant is revoked or not found, the
// answer is null, and later entries are not looked at.
const Accounts::Grant* Accounts::live_grant_of_access(std::string_view access_token) const {
  for (const auto& [token, grant_id] : access_tokens_) {
    if (token != access_token) continue;
    for (const Grant& grant : grants_)
      if (grant.id == grant_id && !grant.revoked) return &grant;
    return nullptr;
  }
  return nullptr;
}

bool Accounts::client_ok(const json& body) const {
  // An empty client_id_ accepts any body, even one with no "clientId".
  return client_id_.empty() || text_of(body, "clientId") == client_id_;
}

const FakeUser* Accounts::user(std::string_view email) const {
  // Takes the first user with the email, so a user added later with the same email is never found.
  auto found =
      std::find_if(users_.begin(), users_.end(), [&](const FakeUser& u) { return u.email == email; });
  return found == users_.end() ? nullptr : &*found;
}

Accounts::Grant* Accounts::grant_of_refresh(std::string_view refresh_token) {
  // An empty token is refused up front, and revoked grants are skipped, so a revoked refresh token
  // reads as unknown.
  if (refresh_token.empty()) return nullptr;
  auto found = std::find_if(grants_.begin(), grants_.end(),
                            [&](const Grant& g) { return !g.revoked && g.refresh_token == refresh_token; });
  return found == grants_.end() ? nullptr : &*found;
}

// Ids count up from "g-1" by position and stay unique because grants are never removed. The
// returned reference points into grants_, and the next push_back can invalidate it.
Accounts::Grant& Accounts::new_grant(const std::string& email, const std::string& company_id) {
  const FakeUser* member = user(email);
  std::string company = company_id;
  // Falls back to the user's first company only when none is given; an unknown email or a user
  // with no companies leaves the company empty.
  if (company.empty() && member && !member->companies.empty()) company = member->companies.front().id;
  grants_.push_back(Grant{fmt::format("g-{}", grants_.size() + 1), email, company, random_text("rt-")});
  return grants_.back();
}

// Each call appends, so tokens pile up until expire_access_tokens clears them.
std::string Accounts::new_access_token(const Grant& grant) {
  access_tokens_.emplace_back(random_text("at-"), grant.id);
  return access_tokens_.back().first;
}

// Every reply mints a fresh access token. With the profile, "user" is left out for an unknown
// email, and the company name stays null when the grant's company isn't among the user's
// companies.
json Accounts::token_reply(const Grant& grant, bool with_refresh, bool with_profile) {
  json reply = {{"accessToken", new_access_token(grant)}, {"expiresIn", expires_in_}};
  if (with_refresh) reply["refreshToken"] = grant.refresh_token;
  if (with_profile) {
    const FakeUser* member = user(grant.email);
    json company = {{"id", grant.company_id}, {"name", nullptr}};
    if (member) {
      reply["user"] = {{"id", member->id}, {"email", member->email}};
      for (const auto& c : member->companies)
        if (c.id == grant.company_id) company["name"] = c.name;
    }
    reply["company"] = company;
    reply["grantId"] = grant.id;
  }
  return reply;
}

}  // namespace quorvel::fake
