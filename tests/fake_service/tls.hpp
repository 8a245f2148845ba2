#pragma once

// Certificates for the fake service's TLS listener, made fresh for every run so that no key is ever
// committed: a test certificate authority and a server certificate it signed for "localhost" and 127.0.0.1.

#include <string>

namespace quorvel::fake {

struct TlsMaterial {
  std::string ca_cert_pem;      // what a client trusts
  std::string server_cert_pem;  // the server's certificate, signed by the CA
  std::string server_key_pem;   // its private key
  // A certificate the same CA signed for another host name ("other.invalid"), and its key.
  std::string other_host_cert_pem;
  std::string other_host_key_pem;
};

inline constexpr const char* kTestServerNames = "DNS:localhost,IP:127.0.0.1";

// A new CA and server certificate, valid from a day ago to a day ahead. `ca_name` names the CA in its
// subject, so that two authorities made in one run can be told apart; `server_names` are the names the
// server certificate is good for, as a subjectAltName value. Failure is fatal to the test process.
TlsMaterial make_test_tls(const std::string& ca_name = "Quorvel Test CA",
                          const std::string& server_names = kTestServerNames);

}  // namespace quorvel::fake
