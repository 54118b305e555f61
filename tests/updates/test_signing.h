/*
 * Makes the keys and signatures that the update tests feed to the code under test. `TestKey` draws
 * a random key pair and id when constructed, and its other methods build texts from these three
 * fields. The file writers lay out raw bytes and pass them through `base64`; the configuration and
 * manifest forms encode that whole file once more. A changed key id affects only texts written
 * afterwards.
 */
#pragma once
// A minisign key pair made for one test, writing public-key and signature files as minisign does.
#include <sodium.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace pelko::testing {

inline std::string base64(std::string_view bytes) {
  // The length from libsodium includes the terminating NUL, and the encoder writes it too, so the
  // buffer needs that room. For the 5 bytes of "hello" it is 9, and 8 characters remain after the
  // cut.
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

class TestKey {
 public:
  TestKey() {
    // Must come before the other libsodium calls. It returns 1 when the library is already
    // initialized, as with a second key in one process, so only a negative result is a failure.
    if (sodium_init() < 0) std::abort();
    crypto_sign_keypair(public_key_.data(), secret_key_.data());
    randombytes_buf(key_id_.data(), key_id_.size());
  }

  // The two-line public-key file.
  std::string public_key_file() const {
    // The raw key is 2 + 8 + 32 = 42 bytes, which base64 turns into 56 characters without padding.
    std::string raw = "Ed" + bytes(key_id_) + bytes(public_key_);
    return "untrusted comment: minisign public key\n" + base64(raw) + "\n";
  }
  // As the configuration holds it: the base64 of the file.
  std::string config_pubkey() const { return base64(public_key_file()); }

  // A signature file of `data`: "ED" (prehashed) or the plain "Ed" form.
  std::string signature_file(std::string_view data, bool prehashed = true,
                             std::string trusted_comment = "timestamp:1700000000\tfile:pkg") const {
    std::array<unsigned char, 64> sig{};
    if (prehashed) {
      std::array<unsigned char, 64> digest{};
      // The prehashed form signs the 64-byte BLAKE2b digest, made without a key, in place of the
      // data itself.
      crypto_generichash(digest.data(), digest.size(),
                         reinterpret_cast<const unsigned char*>(data.data()), data.size(), nullptr,
                         0);
      crypto_sign_detached(sig.data(), nullptr, digest.data(), digest.size(), secret_key_.data());
    } else {
      crypto_sign_detached(sig.data(), nullptr, reinterpret_cast<const unsigned char*>(data.data()),
                           data.size(), secret_key_.data());
    }
    // The second signature covers the raw bytes of the first followed by the comment's text,
    // without its label or line end. This ties the comment to this one signature.
    std::string global_message = bytes(sig) + trusted_comment;
    std::array<unsigned char, 64> global{};
    crypto_sign_detached(global.data(), nullptr,
                         reinterpret_cast<const unsigned char*>(global_message.data()),
                         global_message.size(), secret_key_.data());
    // The algorithm letters must match the branch taken above, since they tell the reader whether
    // to hash first. The raw part is 2 + 8 + 64 = 74 bytes.
    std::string raw = std::string(prehashed ? "ED" : "Ed") + bytes(key_id_) + bytes(sig);
    return "untrusted comment: signature from minisign secret key\n" + base64(raw) +
           "\ntrusted comment: " + trusted_comment + "\n" + base64(bytes(global)) + "\n";
  }
  // As a manifest carries it: the base64 of the signature file.
  std::string manifest_signature(std::string_view data, bool prehashed = true) const {
    return base64(signature_file(data, prehashed));
  }

  const std::array<std::uint8_t, 8>& key_id() const { return key_id_; }
  // The id is not derived from the key pair, so it can be replaced alone. That lets two different
  // keys share one id.
  void set_key_id(const std::array<std::uint8_t, 8>& id) { key_id_ = id; }

 private:
  template <std::size_t N>
  static std::string bytes(const std::array<unsigned char, N>& a) {
    // The length is passed along because keys and signatures may contain zero bytes, at which a
    // plain C string would end.
    return std::string(reinterpret_cast<const char*>(a.data()), N);
  }

  std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> public_key_{};
  std::array<unsigned char, crypto_sign_SECRETKEYBYTES> secret_key_{};
  std::array<std::uint8_t, 8> key_id_{};
};

}  // namespace pelko::testing
