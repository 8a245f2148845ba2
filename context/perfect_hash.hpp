#pragma once

// The perfect-hash scheme of the asset table (hash, displace and compress), shared by the packer that builds
// the table and by the program that reads it. A key's bytes are hashed once with SipHash-1-3 (128-bit output,
// key words 0 and the table's seed); the hash picks a displacement pair and, with it, the key's one slot.
// Header-only so that the build-time packer needs no library of the program.

#include <bit>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace quorvel::context {

struct Hash128 {
  uint64_t lower;  // the first 64-bit half of the output
  uint64_t upper;  // the second
};

namespace detail {

inline uint64_t load_le64(const unsigned char* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
  return v;
}

struct SipState {
  uint64_t v0, v1, v2, v3;
  void round() {
    v0 += v1;
    v1 = std::rotl(v1, 13);
    v1 ^= v0;
    v0 = std::rotl(v0, 32);
    v2 += v3;
    v3 = std::rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = std::rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = std::rotl(v1, 17);
    v1 ^= v2;
    v2 = std::rotl(v2, 32);
  }
};

}  // namespace detail

// SipHash-1-3 with a 128-bit output (one compression round per word, three finalisation rounds per half).
inline Hash128 siphash13_128(uint64_t k0, uint64_t k1, std::string_view data) {
  detail::SipState s{k0 ^ 0x736f6d6570736575ULL, k1 ^ 0x646f72616e646f83ULL, k0 ^ 0x6c7967656e657261ULL,
                     k1 ^ 0x7465646279746573ULL};
  const auto* p = reinterpret_cast<const unsigned char*>(data.data());
  const size_t n = data.size();
  const size_t whole = n & ~size_t{7};
  for (size_t i = 0; i < whole; i += 8) {
    const uint64_t m = detail::load_le64(p + i);
    s.v3 ^= m;
    s.round();
    s.v0 ^= m;
  }
  uint64_t last = uint64_t(n & 0xff) << 56;
  for (size_t i = 0; i < (n & 7); ++i) last |= uint64_t(p[whole + i]) << (8 * i);
  s.v3 ^= last;
  s.round();
  s.v0 ^= last;

  s.v2 ^= 0xee;
  s.round();
  s.round();
  s.round();
  const uint64_t h1 = s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
  s.v1 ^= 0xdd;
  s.round();
  s.round();
  s.round();
  const uint64_t h2 = s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
  return {h1, h2};
}

struct DisplacementPair {
  uint32_t d1;
  uint32_t d2;
};

// The three numbers a key contributes to its slot.
struct KeyHashes {
  uint32_t g;   // picks the displacement pair
  uint32_t f1;  // multiplied by d1
  uint32_t f2;  // added
};

inline KeyHashes key_hashes(uint64_t seed, std::string_view key) {
  const Hash128 h = siphash13_128(0, seed, key);
  return {static_cast<uint32_t>(h.lower >> 32), static_cast<uint32_t>(h.lower),
          static_cast<uint32_t>(h.upper)};
}

// The slot of a key with these hashes under pair (d1, d2): (d2 + f1 * d1 + f2) mod 2^32, then mod the number
// of entries.
inline uint32_t displaced_slot(const KeyHashes& h, DisplacementPair pair, uint32_t entries) {
  const uint32_t mixed = pair.d2 + h.f1 * pair.d1 + h.f2;
  return mixed % entries;
}

// x mod d for 32-bit numbers by two multiplications (Lemire's method; exact for every x and every d > 0): a
// lookup takes two of these, and two divisions would be a good part of its cost.
class Modulus {
 public:
  constexpr Modulus() = default;
  constexpr explicit Modulus(uint32_t divisor)
      : divisor_(divisor), magic_(divisor == 0 ? 0 : UINT64_MAX / divisor + 1) {}
  constexpr uint32_t divisor() const { return divisor_; }
  uint32_t of(uint32_t x) const {
    const uint64_t low = magic_ * x;
    return static_cast<uint32_t>((static_cast<unsigned __int128>(low) * divisor_) >> 64);
  }

 private:
  uint32_t divisor_ = 0;
  uint64_t magic_ = 0;
};

}  // namespace quorvel::context
