#pragma once
// Minisign public keys and signatures, verified with libsodium: the plain Ed25519 form ("Ed") and
// the prehashed form ("ED", Ed25519 over the BLAKE2b-512 digest), the key id and the trusted
// comment's global signature.
#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace pelko::updates::minisign {

using KeyId = std::array<std::uint8_t, 8>;

struct PublicKey {
  KeyId key_id{};
  std::array<std::uint8_t, 32> key{};
};

struct Signature {
  bool prehashed = false;  // "ED": the signature covers the BLAKE2b-512 digest of the data
  KeyId key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;                      // the text after "trusted comment: "
  std::array<std::uint8_t, 64> global_signature{};  // over signature || trusted_comment
};

// A key as minisign writes it: the two-line public-key file, the base64 of that file (as the
// configuration holds it) or the key line alone.
std::expected<PublicKey, std::string> parse_public_key(std::string_view text);

// A signature file (four lines), or the base64 of one.
std::expected<Signature, std::string> parse_signature(std::string_view text);

// Checks the key id, the signature of `data` and the trusted comment.
std::expected<void, std::string> verify(const PublicKey& key, const Signature& signature,
                                        std::string_view data);

// The key id as minisign prints it: 16 upper-case hex digits of the little-endian number.
std::string key_id_text(const KeyId& id);

}  // namespace pelko::updates::minisign
