#pragma once

// The account side of the fake service: users and their companies, sign-in grants with their refresh and
// access tokens, and the operations "/user/sign", "/user/native-login", "/user/oauth/code",
// "/user/oauth/refresh",
// "/user/oauth/tenant" and "/user/oauth/revoke". Other operations use authorize() to learn who calls.
//
// Seeded with one user, "ada@example.com" (id "u-1"), member of "c-1" ("Acme", the default) and "c-2"
// ("Globex"). Every method may be called from any thread.

#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "fake_service/fake_service.hpp"

namespace quorvel::fake {

inline constexpr std::string_view kSignedHeader = "x-quorvel-signed-header";

struct FakeCompany {
  std::string id;
  std::string name;
};

struct FakeUser {
  nlohmann::json id;  // a string or a number, as the service's replies carry it
  std::string email;
  std::vector<FakeCompany> companies;  // the first is where a sign-in lands
};

// Who an access token belongs to.
struct Caller {
  std::string email;
  std::string company_id;
  std::string grant_id;
};

class Accounts {
 public:
  Accounts();
  Accounts(const Accounts&) = delete;
  Accounts& operator=(const Accounts&) = delete;

  // Registers the account routes.
  void install(FakeService& service);

  // The client id the service accepts; empty (the default) accepts any.
  void set_client_id(std::string client_id);
  // The "expiresIn" of every token reply (3600 by default); any JSON value, so that odd ones can be served.
  void set_expires_in(nlohmann::json seconds);
  // Whether refresh and company-switch replies carry a new refresh token (true by default); the old one then
  // stops working.
  void set_rotate_refresh_tokens(bool rotate);
  // Makes the sign-in page send the browser back with this "error" instead of a code; empty restores codes.
  void set_login_error(std::string error);
  // Who the sign-in page signs in (the seeded user by default).
  void set_login_email(std::string email);
  void add_user(FakeUser user);

  // A grant as a finished sign-in leaves it, without the browser; answers its refresh token.
  std::string sign_in(const std::string& email = "ada@example.com", const std::string& company_id = "");
  // An access token for an existing grant, as a refresh would issue it (the refresh token is kept).
  std::string issue_access_token(std::string_view refresh_token);

  bool refresh_token_valid(std::string_view refresh_token) const;
  bool access_token_valid(std::string_view access_token) const;
  // The caller of a request with "Authorization: OAuth {token}" of a live access token.
  std::optional<Caller> authorize(const Request& request) const;
  // Every access token issued so far stops being accepted (as when they expire at the service).
  void expire_access_tokens();
  // The "device" records sent with code exchanges, in order.
  std::vector<nlohmann::json> devices() const;
  std::size_t grants_issued() const;

 private:
  struct Grant {
    std::string id;
    std::string email;
    std::string company_id;
    std::string refresh_token;
    bool revoked = false;
  };
  struct PendingCode {
    std::string client_id;
    std::string redirect_uri;
    std::string challenge;
    std::string email;
    std::string device_name;
  };

  Reply sign(const Request& request);
  Reply native_login(const Request& request);
  Reply exchange_code(const Request& request);
  Reply refresh(const Request& request);
  Reply tenant(const Request& request);
  Reply revoke(const Request& request);

  // The helpers below expect mutex_ to be held.
  bool signed_header_ok(const Request& request) const;
  std::optional<Caller> caller_of(const Request& request) const;
  const Grant* live_grant_of_access(std::string_view access_token) const;
  bool client_ok(const nlohmann::json& body) const;
  const FakeUser* user(std::string_view email) const;
  Grant* grant_of_refresh(std::string_view refresh_token);
  Grant& new_grant(const std::string& email, const std::string& company_id);
  std::string new_access_token(const Grant& grant);
  nlohmann::json token_reply(const Grant& grant, bool with_refresh, bool with_profile);

  mutable std::mutex mutex_;
  std::vector<FakeUser> users_;
  std::string client_id_;
  nlohmann::json expires_in_ = 3600;
  bool rotate_ = true;
  std::string login_error_;
  std::string login_email_ = "ada@example.com";
  std::vector<std::string> signed_tokens_;
  std::vector<std::pair<std::string, PendingCode>> codes_;
  std::vector<Grant> grants_;
  std::vector<std::pair<std::string, std::string>> access_tokens_;  // token, grant id
  std::vector<nlohmann::json> devices_;
};

}  // namespace quorvel::fake
