/*
 * Builds throwaway TLS material in memory for tests: a self-signed P-256 certificate authority and
 * two server certificates it signs, all returned as PEM text. make_test_tls drives the work:
 * new_key makes each key, new_cert starts each certificate, the CA is finished in place, and each
 * server is finished by new_server_cert. pem_of then serializes every certificate and key. Every
 * OpenSSL object lives in an Owned pointer, so if check throws, the objects already made are
 * freed. A certificate must receive all its extensions before X509_sign, because the signature
 * covers them.
 */
#include "fake_service/tls.hpp"

#include <memory>
#include <stdexcept>

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace quorvel::fake {
namespace {

// One deleter overloaded per OpenSSL type, so Owned<T> calls the matching free function for
// whatever T it holds.
struct Free {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
  void operator()(X509* p) const { X509_free(p); }
  void operator()(BIO* p) const { BIO_free(p); }
  void operator()(X509_EXTENSION* p) const { X509_EXTENSION_free(p); }
  void operator()(BIGNUM* p) const { BN_free(p); }
};
template <class T>
using Owned = std::unique_ptr<T, Free>;

// Turns an OpenSSL failure into an exception that names the step; callers rely on the throw to
// unwind, so no step continues after a failed one.
void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test TLS material: ") + what);
}

// Each call yields a new P-256 elliptic-curve key pair, so the CA and each server hold separate
// keys.
Owned<EVP_PKEY> new_key() {
  Owned<EVP_PKEY> key(EVP_EC_gen("P-256"));
  check(key != nullptr, "key generation");
  return key;
}

// The context names both the issuer and the subject, which computed extensions need: "hash" reads
// the subject's public key, and "keyid:always" reads the issuer's subject key identifier. The
// extension is appended at the end (-1), then freed by Owned.
void add_extension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  Owned<X509_EXTENSION> ext(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value));
  check(ext != nullptr, "extension");
  check(X509_add_ext(cert, ext.get(), -1) == 1, "add extension");
}

// Starts an unsigned certificate holding `key`'s public half and a subject of only
// CN=`common_name`; the caller sets the issuer, extensions and signature.
Owned<X509> new_cert(EVP_PKEY* key, const std::string& common_name) {
  Owned<X509> cert(X509_new());
  check(cert != nullptr, "certificate");
  // Version values count from zero, so 2 marks an X.509 v3 certificate, the version that carries
  // extensions.
  check(X509_set_version(cert.get(), 2) == 1, "version");
  Owned<BIGNUM> serial(BN_new());
  check(serial && BN_rand(serial.get(), 64, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) == 1, "serial");
  check(BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(cert.get())) != nullptr, "serial");
  // Validity runs from 86400 seconds before now to 86400 seconds after, so small clock differences
  // between the test and the verifier do not matter.
  check(X509_gmtime_adj(X509_getm_notBefore(cert.get()), -24 * 3600) != nullptr, "not before");
  check(X509_gmtime_adj(X509_getm_notAfter(cert.get()), 24 * 3600) != nullptr, "not after");
  check(X509_set_pubkey(cert.get(), key) == 1, "public key");
  X509_NAME* name = X509_get_subject_name(cert.get());
  check(
      X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                                 reinterpret_cast<const unsigned char*>(common_name.c_str()), -1, -1, 0) == 1,
      "subject");
  return cert;
}

// Serializes any object to PEM through a memory BIO; `write` chooses the certificate or key
// format.
std::string pem_of(int (*write)(BIO*, void*), void* object) {
  Owned<BIO> bio(BIO_new(BIO_s_mem()));
  check(bio != nullptr, "memory BIO");
  check(write(bio.get(), object) == 1, "PEM");
  char* data = nullptr;
  // BIO_get_mem_data points into the BIO's own buffer, so the bytes are copied into the string
  // before the BIO is freed.
  long size = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(size));
}

int write_cert(BIO* bio, void* cert) {
  return PEM_write_bio_X509(bio, static_cast<X509*>(cert));
}
// No cipher and no passphrase, so the key comes out as unencrypted PEM.
int write_key(BIO* bio, void* key) {
  return PEM_write_bio_PrivateKey(bio, static_cast<EVP_PKEY*>(key), nullptr, nullptr, 0, nullptr, nullptr);
}

Owned<X509> new_server_cert(X509* ca, EVP_PKEY* ca_key, EVP_PKEY* key, const std::string& name,
                            const char* alt_names) {
  auto server = new_cert(key, name);
  check(X509_set_issuer_name(server.get(), X509_get_subject_name(ca)) == 1, "issuer");
  add_extension(server.get(), ca, NID_basic_constraints, "critical,CA:FALSE");
  add_extension(server.get(), ca, NID_key_usage, "critical,digitalSignature");
  add_extension(server.get(), ca, NID_ext_key_usage, "serverAuth");
  add_extension(server.get(), ca, NID_subject_alt_name, alt_names);
  // "keyid:always" fails unless `ca` already carries a subject key identifier, so the CA must get
  // one before any server is made.
  add_extension(server.get(), ca, NID_authority_key_identifier, "keyid:always");
  check(X509_sign(server.get(), ca_key, EVP_sha256()) > 0, "sign server");
  return server;
}

}  // namespace

TlsMaterial make_test_tls(const std::string& ca_name, const std::string& server_names) {
  auto ca_key = new_key();
  auto ca = new_cert(ca_key.get(), ca_name);
  // Issuer equals subject, so the CA is self-issued; below it also acts as its own issuer in the
  // extension context.
  check(X509_set_issuer_name(ca.get(), X509_get_subject_name(ca.get())) == 1, "issuer");
  add_extension(ca.get(), ca.get(), NID_basic_constraints, "critical,CA:TRUE");
  add_extension(ca.get(), ca.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
  // The servers' authority key identifier extension reads this value.
  add_extension(ca.get(), ca.get(), NID_subject_key_identifier, "hash");
  check(X509_sign(ca.get(), ca_key.get(), EVP_sha256()) > 0, "sign CA");

  auto server_key = new_key();
  auto server = new_server_cert(ca.get(), ca_key.get(), server_key.get(), "localhost", server_names.c_str());
  auto other_key = new_key();
  // A second leaf from the same CA whose only name is "other.invalid" instead of the requested
  // server names.
  auto other = new_server_cert(ca.get(), ca_key.get(), other_key.get(), "other.invalid", "DNS:other.invalid");

  return TlsMaterial{
      .ca_cert_pem = pem_of(write_cert, ca.get()),
      .server_cert_pem = pem_of(write_cert, server.get()),
      .server_key_pem = pem_of(write_key, server_key.get()),
      .other_host_cert_pem = pem_of(write_cert, other.get()),
      .other_host_key_pem = pem_of(write_key, other_key.get()),
  };
}

}  // namespace quorvel::fake
