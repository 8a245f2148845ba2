// Makes an update-signing key pair in the minisign file formats.
//
//   quorvel-make-update-key <secret key file>
//
// Prints the public key as the Base64 text the build setting QUORVEL_UPDATE_PUBKEY takes (the whole
// public-key file, two lines, encoded once more) and writes the secret key, unencrypted, to the named file
// with mode 0600. Keep that file outside the repository: whoever holds it can sign updates that every
// installed copy accepts.

#include <sys/stat.h>

#include <array>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>

#include <sodium.h>

namespace {

std::string base64(const unsigned char* data, size_t size) {
  std::string out(sodium_base64_encoded_len(size, sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), data, size, sodium_base64_VARIANT_ORIGINAL);
  out.resize(std::strlen(out.c_str()));
  return out;
}

std::string key_id_text(const std::array<unsigned char, 8>& key_id) {
  uint64_t value = 0;
  for (int i = 7; i >= 0; --i) value = (value << 8) | key_id[i];
  char text[17];
  std::snprintf(text, sizeof text, "%016" PRIX64, value);
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <secret key file>\n", argv[0]);
    return 2;
  }
  if (sodium_init() < 0) return 1;

  std::array<unsigned char, 8> key_id;
  randombytes_buf(key_id.data(), key_id.size());
  std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> pk;
  std::array<unsigned char, crypto_sign_SECRETKEYBYTES> sk;
  crypto_sign_keypair(pk.data(), sk.data());

  // Public key: "Ed", key id, key.
  std::string public_bytes = "Ed";
  public_bytes.append(reinterpret_cast<const char*>(key_id.data()), key_id.size());
  public_bytes.append(reinterpret_cast<const char*>(pk.data()), pk.size());
  const std::string public_file =
      "untrusted comment: minisign public key " + key_id_text(key_id) + "\n" +
      base64(reinterpret_cast<const unsigned char*>(public_bytes.data()), public_bytes.size()) + "\n";

  // Secret key without a password: algorithm "Ed", no key derivation, checksum "B2" over algorithm, id and
  // key.
  std::string secret_bytes = "Ed";
  secret_bytes.append(2, '\0');
  secret_bytes += "B2";
  secret_bytes.append(32 + 8 + 8, '\0');  // salt and limits of the unused key derivation
  secret_bytes.append(reinterpret_cast<const char*>(key_id.data()), key_id.size());
  secret_bytes.append(reinterpret_cast<const char*>(sk.data()), sk.size());
  std::string checked = "Ed";
  checked.append(reinterpret_cast<const char*>(key_id.data()), key_id.size());
  checked.append(reinterpret_cast<const char*>(sk.data()), sk.size());
  std::array<unsigned char, 32> checksum;
  crypto_generichash(checksum.data(), checksum.size(), reinterpret_cast<const unsigned char*>(checked.data()),
                     checked.size(), nullptr, 0);
  secret_bytes.append(reinterpret_cast<const char*>(checksum.data()), checksum.size());
  sodium_memzero(sk.data(), sk.size());
  sodium_memzero(checked.data(), checked.size());

  const std::string secret_file =
      "untrusted comment: minisign secret key " + key_id_text(key_id) + "\n" +
      base64(reinterpret_cast<const unsigned char*>(secret_bytes.data()), secret_bytes.size()) + "\n";
  sodium_memzero(secret_bytes.data(), secret_bytes.size());

  const mode_t old_mask = umask(077);
  std::FILE* out = std::fopen(argv[1], "wx");
  umask(old_mask);
  if (out == nullptr) {
    std::perror(argv[1]);
    return 1;
  }
  const bool written = std::fwrite(secret_file.data(), 1, secret_file.size(), out) == secret_file.size();
  if (std::fclose(out) != 0 || !written) {
    std::fprintf(stderr, "couldn't write %s\n", argv[1]);
    return 1;
  }

  std::printf("%s\n",
              base64(reinterpret_cast<const unsigned char*>(public_file.data()), public_file.size()).c_str());
  return 0;
}
