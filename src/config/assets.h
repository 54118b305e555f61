#pragma once
// The web UI's files as the program carries them: Brotli-compressed in its image, decompressed
// per request. `AssetStore::respond` answers a page's request for the program's own origin.
#include <cstddef>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pelko::config {

// One packed file: its key ("/" + path in the front-end folder) and compressed bytes.
struct AssetEntry {
  std::string_view key;
  const unsigned char* data;
  std::size_t size;
  std::size_t original_size;
};

// What the build packs: the entries sorted by key and the script hash of the HTML assets.
struct AssetTable {
  std::span<const AssetEntry> entries;
  std::string_view script_hash;
};

// The placeholders the build puts into script and style elements; each becomes a fresh nonce.
inline constexpr std::string_view kScriptNoncePlaceholder = "__PELKO_SCRIPT_NONCE__";
inline constexpr std::string_view kStyleNoncePlaceholder = "__PELKO_STYLE_NONCE__";

struct AssetResponse {
  int status = 200;
  std::string key;  // the key that answered
  std::string content_type;
  std::vector<std::pair<std::string, std::string>> headers;  // "Content-Type" first
  std::string body;

  // The value of a header (names compared without regard to case).
  std::optional<std::string> header(std::string_view name) const;
};

class AssetStore {
 public:
  // `policy` is the configured content-security policy; `page_hashes` adds per-page sources.
  AssetStore(const AssetTable& table, std::string policy,
             std::map<std::string, std::vector<std::string>> page_hashes = {});

  bool contains(std::string_view key) const;
  std::vector<std::string_view> keys() const;

  // The file's bytes, decompressed; nothing when the key is absent.
  std::optional<std::string> get(std::string_view key) const;

  // The hashes that apply to an asset: the configured script hash, then the page's own.
  std::vector<std::string> csp_hashes(std::string_view key) const;

  // Answers a request path (query allowed) for the program's own page. Every path is answered.
  AssetResponse respond(std::string_view request_path) const;

 private:
  const AssetEntry* find(std::string_view key) const;

  std::span<const AssetEntry> entries_;
  std::string script_hash_;
  std::string policy_;
  std::map<std::string, std::vector<std::string>> page_hashes_;
};

// The store of the embedded web UI, built from the configuration on first use.
const AssetStore& asset_store();

// The lookup key of a request path: query dropped, one trailing "/" dropped, percent-decoded
// (invalid UTF-8 becomes U+FFFD), empty -> "/index.html", else "/" + the name.
std::string asset_request_key(std::string_view path);

// The content type of a file: by its content's signature where it has one, else by the key's
// extension.
std::string content_type_for(std::string_view key, std::string_view body);

// The policy sent with an HTML page: the configured directives plus script-src with 'self', the
// hashes and the script nonces, and the style nonces (if any) added to style-src.
std::string page_policy(std::string_view configured, const std::vector<std::string>& hashes,
                        const std::vector<std::string>& script_nonces,
                        const std::vector<std::string>& style_nonces);

}  // namespace pelko::config
