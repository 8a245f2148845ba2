#include "base/crypto.hpp"

#include <memory>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include "base/encoding.hpp"
#include "base/fatal.hpp"

namespace quorvel::base {

namespace {
std::span<const uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}
EVP_MD_CTX* ctx_of(void* ctx) {
  return static_cast<EVP_MD_CTX*>(ctx);
}
// Fetched once: naming the digest at each start looks it up in the library's provider tables every time,
// which costs more than hashing a short text.
const EVP_MD* sha256_digest() {
  static const EVP_MD* const digest = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  return digest;
}
}  // namespace

Sha256::Sha256() : ctx_(EVP_MD_CTX_new()) {
  if (!ctx_ || EVP_DigestInit_ex(ctx_of(ctx_), sha256_digest(), nullptr) != 1) fatal("sha-256 unavailable");
}

Sha256::~Sha256() {
  EVP_MD_CTX_free(ctx_of(ctx_));
}

void Sha256::update(std::span<const uint8_t> data) {
  if (!data.empty()) EVP_DigestUpdate(ctx_of(ctx_), data.data(), data.size());
}

void Sha256::update(std::string_view data) {
  update(bytes_of(data));
}

Sha256Digest Sha256::finish() {
  Sha256Digest digest{};
  unsigned int length = 0;
  EVP_DigestFinal_ex(ctx_of(ctx_), digest.data(), &length);
  return digest;
}

Sha256Digest sha256(std::span<const uint8_t> data) {
  // One context per thread, started again for each digest: making and freeing a context costs more than
  // hashing a short text.
  struct ContextFree {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
  };
  thread_local const std::unique_ptr<EVP_MD_CTX, ContextFree> ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestInit_ex(ctx.get(), sha256_digest(), nullptr) != 1) fatal("sha-256 unavailable");
  if (!data.empty()) EVP_DigestUpdate(ctx.get(), data.data(), data.size());
  Sha256Digest digest{};
  unsigned int length = 0;
  EVP_DigestFinal_ex(ctx.get(), digest.data(), &length);
  return digest;
}

Sha256Digest sha256(std::string_view data) {
  return sha256(bytes_of(data));
}

std::string sha256_hex(std::string_view data) {
  return hex_lower(sha256(data));
}

void random_bytes(std::span<uint8_t> out) {
  if (out.empty()) return;
  if (RAND_bytes(out.data(), static_cast<int>(out.size())) != 1) fatal("the system's random source failed");
}

std::vector<uint8_t> random_bytes(std::size_t count) {
  std::vector<uint8_t> out(count);
  random_bytes(out);
  return out;
}

uint64_t random_below(uint64_t bound) {
  // Rejection sampling keeps the result uniform.
  const uint64_t limit = UINT64_MAX - (UINT64_MAX % bound);
  for (;;) {
    uint64_t value = 0;
    random_bytes({reinterpret_cast<uint8_t*>(&value), sizeof value});
    if (value < limit) return value % bound;
  }
}

bool constant_time_equal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  return a.empty() || CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace quorvel::base
