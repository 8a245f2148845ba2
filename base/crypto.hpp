#pragma once

// Hashing and randomness on OpenSSL: SHA-256, cryptographic random bytes, constant-time comparison.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::base {

using Sha256Digest = std::array<uint8_t, 32>;

Sha256Digest sha256(std::span<const uint8_t> data);
Sha256Digest sha256(std::string_view data);
// Lower-case hexadecimal form of the digest (64 characters).
std::string sha256_hex(std::string_view data);

// Incremental SHA-256, for data that arrives in pieces.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  void update(std::span<const uint8_t> data);
  void update(std::string_view data);
  Sha256Digest finish();

 private:
  void* ctx_;
};

// Fills `out` from the operating system's cryptographic random source. Failure is fatal: no caller can go on
// safely with predictable bytes.
void random_bytes(std::span<uint8_t> out);
std::vector<uint8_t> random_bytes(std::size_t count);
// A uniformly random number in [0, bound), bound > 0.
uint64_t random_below(uint64_t bound);

// Compares in time that depends only on the lengths.
bool constant_time_equal(std::string_view a, std::string_view b);

}  // namespace quorvel::base
