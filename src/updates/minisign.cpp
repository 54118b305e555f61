/*
 * Turns minisign key and signature texts into fixed-size binary records and checks downloaded data
 * against them with libsodium. Both parsers accept several wrappings of the same text and narrow
 * them to one decoder for the key line and one for the four-line signature file, so the length and
 * tag checks sit in one place each. Verification takes the two parsed records, opens the library
 * on first use, compares key ids, then checks one signature over the data and a second one over
 * signature plus comment. Failures come back as a text, and only the opened library outlives a
 * call.
 */
#include "updates/minisign.h"

#include <sodium.h>

#include <cstring>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "platform/base64.h"
#include "platform/shared_library.h"

namespace pelko::updates::minisign {

namespace {

constexpr const char* kBadKey = "The update key is not a minisign public key.";
constexpr const char* kBadSignature = "The update's signature is not a minisign signature.";
constexpr std::string_view kUntrusted = "untrusted comment:";
constexpr std::string_view kTrusted = "trusted comment: ";

// libsodium, opened when a signature is first checked: only updates need it, not every start.
struct Sodium {
  // decltype takes the types from sodium.h without calling the functions, so the addresses can be
  // looked up at run time.
  decltype(&::sodium_init) init = nullptr;
  decltype(&::crypto_generichash) generichash = nullptr;
  decltype(&::crypto_sign_verify_detached) sign_verify_detached = nullptr;
};

std::expected<Sodium, std::string> open_sodium() {
  auto lib = SharedLibrary::open("libsodium.so.23", "libsodium");
  if (!lib) return std::unexpected(lib.error());
  Sodium f;
  lib->bind(f.init, "sodium_init");
  lib->bind(f.generichash, "crypto_generichash");
  lib->bind(f.sign_verify_detached, "crypto_sign_verify_detached");
  if (auto done = lib->complete(); !done) return std::unexpected(done.error());
  // sodium_init answers 1 when the library was already initialised, so only a negative result is a
  // failure.
  if (f.init() < 0) return std::unexpected(std::string("The signature library did not start."));
  return f;
}

// Opened once, whichever thread asks first; later calls give the first answer.
const std::expected<Sodium, std::string>& sodium() {
  static const std::expected<Sodium, std::string> opened = open_sodium();
  return opened;
}

// Only the line end goes: the trusted comment is signed with any spaces it ends in.
std::string_view trim_line_end(std::string_view line) {
  while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

// The views point into `text`, which must outlive them. Blank lines at the end are dropped but
// those in between stay and count: "a\r\n\nb\n\n" gives "a", "" and "b".
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    std::size_t nl = text.find('\n');
    lines.push_back(trim_line_end(text.substr(0, nl)));
    // The last line has no line end. Without this break, npos + 1 would wrap to 0, nothing would
    // be removed and the loop would never end.
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() &&
         (s.front() == ' ' || s.front() == '\t' || s.front() == '\r' || s.front() == '\n'))
    s.remove_prefix(1);
  while (!s.empty() &&
         (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

// The key line's 42 bytes: "Ed", the key id, the key.
std::optional<PublicKey> key_from_line(std::string_view line) {
  auto raw = base64::decode_strict(line);
  // 42 is 2 + 8 + 32, so the length test also keeps both copies below inside the decoded bytes.
  if (!raw || raw->size() != 42 || raw->compare(0, 2, "Ed") != 0) return std::nullopt;
  PublicKey key;
  std::memcpy(key.key_id.data(), raw->data() + 2, 8);
  std::memcpy(key.key.data(), raw->data() + 10, 32);
  return key;
}

std::optional<PublicKey> key_from_file(std::string_view text) {
  auto lines = split_lines(text);
  if (lines.size() != 2 || !lines[0].starts_with(kUntrusted)) return std::nullopt;
  return key_from_line(lines[1]);
}

std::expected<Signature, std::string> signature_from_file(std::string_view text) {
  auto lines = split_lines(text);
  if (lines.size() != 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted))
    return std::unexpected(std::string(kBadSignature));
  auto raw = base64::decode_strict(lines[1]);
  // 74 is 2 tag bytes, 8 of key id and 64 of signature.
  if (!raw || raw->size() != 74) return std::unexpected(std::string(kBadSignature));
  Signature sig;
  // The two tags differ only in the case of the second letter, so the comparison must stay
  // case-sensitive.
  if (raw->compare(0, 2, "ED") == 0) {
    sig.prehashed = true;
  } else if (raw->compare(0, 2, "Ed") != 0) {
    return std::unexpected(std::string("The update's signature uses an unknown algorithm."));
  }
  std::memcpy(sig.key_id.data(), raw->data() + 2, 8);
  std::memcpy(sig.signature.data(), raw->data() + 10, 64);
  sig.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  auto global = base64::decode_strict(lines[3]);
  if (!global || global->size() != 64) return std::unexpected(std::string(kBadSignature));
  std::memcpy(sig.global_signature.data(), global->data(), 64);
  return sig;
}

}  // namespace

std::expected<PublicKey, std::string> parse_public_key(std::string_view text) {
  text = trim(text);
  if (text.starts_with(kUntrusted)) {
    if (auto key = key_from_file(text)) return *key;
    return std::unexpected(std::string(kBadKey));
  }
  // The bare key line and the wrapped file are both base64, but they cannot be confused: one
  // decodes to 42 bytes starting with "Ed", the other to text starting with the untrusted comment.
  if (auto key = key_from_line(text)) return *key;
  auto decoded = base64::decode_strict(text);
  if (decoded && trim(*decoded).starts_with(kUntrusted)) {
    if (auto key = key_from_file(trim(*decoded))) return *key;
  }
  return std::unexpected(std::string(kBadKey));
}

std::expected<Signature, std::string> parse_signature(std::string_view text) {
  // Only the outer ends of the text are trimmed, so spaces that end the trusted comment on the
  // third line survive.
  text = trim(text);
  if (text.starts_with(kUntrusted)) return signature_from_file(text);
  auto decoded = base64::decode_strict(text);
  if (!decoded) return std::unexpected(std::string(kBadSignature));
  return signature_from_file(trim(*decoded));
}

std::expected<void, std::string> verify(const PublicKey& key, const Signature& signature,
                                        std::string_view data) {
  const auto& lib = sodium();
  if (!lib) return std::unexpected(lib.error());
  // A differing id gets its own message, which names both keys; the signature checks below would
  // report only a mismatch.
  if (signature.key_id != key.key_id) {
    return std::unexpected(
        fmt::format("The update was signed with key {}, not with the trusted key {}.",
                    key_id_text(signature.key_id), key_id_text(key.key_id)));
  }
  // The largest BLAKE2b output, 64 bytes; it is used only for the prehashed form.
  std::array<unsigned char, crypto_generichash_BYTES_MAX> digest{};
  const auto* message = reinterpret_cast<const unsigned char*>(data.data());
  unsigned long long message_len = data.size();
  if (signature.prehashed) {
    lib->generichash(digest.data(), digest.size(), message, message_len, nullptr, 0);
    message = digest.data();
    message_len = digest.size();
  }
  if (lib->sign_verify_detached(signature.signature.data(), message, message_len, key.key.data()) !=
      0) {
    return std::unexpected(
        std::string("The update's signature does not match the downloaded package."));
  }
  // The second signature covers the 64 raw signature bytes followed directly by the comment, which
  // ties the comment to this one signature.
  std::string global(signature.signature.begin(), signature.signature.end());
  global += signature.trusted_comment;
  if (lib->sign_verify_detached(signature.global_signature.data(),
                                reinterpret_cast<const unsigned char*>(global.data()),
                                global.size(), key.key.data()) != 0) {
    return std::unexpected(
        std::string("The trusted comment of the update's signature does not verify."));
  }
  return {};
}

std::string key_id_text(const KeyId& id) {
  std::string out;
  // Runs from the last byte to the first because the id is stored little-endian: bytes 01 02 03 04
  // 05 06 07 08 print as 0807060504030201.
  for (int i = 7; i >= 0; --i) out += fmt::format("{:02X}", id[static_cast<std::size_t>(i)]);
  return out;
}

}  // namespace pelko::updates::minisign
