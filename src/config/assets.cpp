#include "config/assets.h"

#include <sys/random.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <random>
#include <ranges>

#include <brotli/decode.h>
#include <fmt/format.h>
#include <fmt/ranges.h>

#include "config/app_config.h"
#include "config/generated.h"
#include "platform/text.h"

namespace pelko::config {

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// %XX becomes its byte; a "%" not followed by two hex digits stays as it is.
std::string percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      int hi = hex_value(s[i + 1]), lo = hex_value(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(s[i]);
  }
  return out;
}

bool starts_with_bytes(std::string_view body, std::string_view signature) {
  return body.substr(0, signature.size()) == signature;
}

bool looks_like_html(std::string_view body) {
  std::size_t i = 0;
  if (body.substr(0, 3) == "\xEF\xBB\xBF") i = 3;
  while (i < body.size() &&
         (body[i] == ' ' || body[i] == '\t' || body[i] == '\r' || body[i] == '\n')) {
    ++i;
  }
  std::string_view rest = body.substr(i);
  auto prefix = [&](std::string_view p) { return text::ascii_istarts_with(rest, p); };
  return prefix("<!doctype html") || prefix("<html");
}

std::optional<std::string> type_by_signature(std::string_view body) {
  struct Signature {
    std::string_view bytes;
    std::string_view type;
  };
  static constexpr std::array<Signature, 12> kSignatures{{
      {std::string_view("\x89PNG\r\n\x1a\n", 8), "image/png"},
      {std::string_view("\xFF\xD8\xFF", 3), "image/jpeg"},
      {"GIF87a", "image/gif"},
      {"GIF89a", "image/gif"},
      {"wOFF", "application/font-woff"},
      {"wOF2", "application/font-woff"},
      {std::string_view("\x00\x01\x00\x00\x00", 5), "application/font-sfnt"},
      {"OTTO", "application/font-sfnt"},
      {std::string_view("\x00\x00\x01\x00", 4), "image/x-icon"},
      {"%PDF-", "application/pdf"},
      {std::string_view("\x00"
                        "asm",
                        4),
       "application/wasm"},
      {"PK\x03\x04", "application/zip"},
  }};
  for (const auto& s : kSignatures) {
    if (starts_with_bytes(body, s.bytes)) return std::string(s.type);
  }
  if (body.size() >= 12 && body.substr(0, 4) == "RIFF" && body.substr(8, 4) == "WEBP") {
    return "image/webp";
  }
  if (looks_like_html(body)) return "text/html";
  return std::nullopt;
}

std::string type_by_extension(std::string_view key) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 21> kTypes{{
      {"html", "text/html"},
      {"htm", "text/html"},
      {"js", "text/javascript"},
      {"mjs", "text/javascript"},
      {"css", "text/css"},
      {"json", "application/json"},
      {"map", "application/json"},
      {"webmanifest", "application/manifest+json"},
      {"svg", "image/svg+xml"},
      {"png", "image/png"},
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"gif", "image/gif"},
      {"webp", "image/webp"},
      {"ico", "image/x-icon"},
      {"woff", "application/font-woff"},
      {"woff2", "application/font-woff"},
      {"ttf", "application/font-sfnt"},
      {"otf", "application/font-sfnt"},
      {"wasm", "application/wasm"},
      {"txt", "text/plain"},
  }};
  std::size_t slash = key.rfind('/');
  std::string_view name = slash == std::string_view::npos ? key : key.substr(slash + 1);
  std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return "application/octet-stream";
  std::string_view ext = name.substr(dot + 1);
  for (const auto& [e, type] : kTypes) {
    if (text::ascii_iequals(e, ext)) return std::string(type);
  }
  return "application/octet-stream";
}

std::string fresh_nonce() {
  std::uint64_t value = 0;
  auto* bytes = reinterpret_cast<unsigned char*>(&value);
  std::size_t got = 0;
  while (got < sizeof value) {
    ssize_t n = getrandom(bytes + got, sizeof value - got, 0);
    if (n > 0) {
      got += static_cast<std::size_t>(n);
    } else if (n < 0 && errno != EINTR) {
      // No getrandom (old kernel or seccomp): the library's device source instead.
      std::random_device device;
      value = (static_cast<std::uint64_t>(device()) << 32) | device();
      break;
    }
  }
  return fmt::format("'nonce-{}'", value);
}

// Replaces each occurrence of the placeholder by a fresh nonce and returns the nonces used.
std::vector<std::string> fill_nonces(std::string& body, std::string_view placeholder) {
  std::vector<std::string> nonces;
  std::size_t pos = 0;
  while ((pos = body.find(placeholder, pos)) != std::string::npos) {
    std::string nonce = fresh_nonce();
    std::string value = nonce.substr(7, nonce.size() - 8);  // the number between 'nonce- and '
    body.replace(pos, placeholder.size(), value);
    pos += value.size();
    nonces.push_back(std::move(nonce));
  }
  return nonces;
}

struct Directive {
  std::string name;
  std::vector<std::string> sources;
};

std::vector<Directive> parse_policy(std::string_view policy) {
  std::vector<Directive> out;
  std::size_t start = 0;
  while (start <= policy.size()) {
    std::size_t semi = policy.find(';', start);
    std::string_view part =
        policy.substr(start, semi == std::string_view::npos ? policy.npos : semi - start);
    Directive d;
    std::size_t i = 0;
    while (i < part.size()) {
      while (i < part.size() && std::isspace(static_cast<unsigned char>(part[i]))) ++i;
      std::size_t j = i;
      while (j < part.size() && !std::isspace(static_cast<unsigned char>(part[j]))) ++j;
      if (j > i) {
        std::string token(part.substr(i, j - i));
        if (d.name.empty()) {
          d.name = text::to_lower(token);
        } else {
          d.sources.push_back(std::move(token));
        }
      }
      i = j;
    }
    if (!d.name.empty()) out.push_back(std::move(d));
    if (semi == std::string_view::npos) break;
    start = semi + 1;
  }
  return out;
}

Directive& directive(std::vector<Directive>& policy, std::string_view name) {
  for (auto& d : policy) {
    if (d.name == name) return d;
  }
  policy.push_back(Directive{std::string(name), {"'self'"}});
  return policy.back();
}

void add_source(Directive& d, const std::string& source) {
  if (std::find(d.sources.begin(), d.sources.end(), source) == d.sources.end()) {
    d.sources.push_back(source);
  }
}

}  // namespace

std::optional<std::string> AssetResponse::header(std::string_view name) const {
  for (const auto& [n, v] : headers) {
    if (text::ascii_iequals(n, name)) return v;
  }
  return std::nullopt;
}

std::string asset_request_key(std::string_view path) {
  path = path.substr(0, path.find('?'));
  path = path.substr(0, path.find('#'));
  if (path.ends_with('/')) path.remove_suffix(1);
  std::string name = text::utf8_lossy(percent_decode(path));
  if (name.empty()) return "/index.html";
  if (name.starts_with('/')) name.erase(0, 1);
  if (name.starts_with('/')) return name;
  return "/" + name;
}

std::string content_type_for(std::string_view key, std::string_view body) {
  if (auto by_content = type_by_signature(body)) return *by_content;
  return type_by_extension(key);
}

std::string page_policy(std::string_view configured, const std::vector<std::string>& hashes,
                        const std::vector<std::string>& script_nonces,
                        const std::vector<std::string>& style_nonces) {
  std::vector<Directive> policy = parse_policy(configured);
  Directive& script = directive(policy, "script-src");
  add_source(script, "'self'");
  for (const auto& h : hashes) add_source(script, h);
  for (const auto& n : script_nonces) add_source(script, n);
  if (!style_nonces.empty()) {
    Directive& style = directive(policy, "style-src");
    for (const auto& n : style_nonces) add_source(style, n);
  }
  auto text = [](const Directive& d) {
    if (d.sources.empty()) return d.name;
    return fmt::format("{} {}", d.name, fmt::join(d.sources, " "));
  };
  return fmt::format("{}", fmt::join(policy | std::views::transform(text), "; "));
}

AssetStore::AssetStore(const AssetTable& table, std::string policy,
                       std::map<std::string, std::vector<std::string>> page_hashes)
    : entries_(table.entries),
      script_hash_(table.script_hash),
      policy_(std::move(policy)),
      page_hashes_(std::move(page_hashes)) {}

const AssetEntry* AssetStore::find(std::string_view key) const {
  auto it = std::lower_bound(entries_.begin(), entries_.end(), key,
                             [](const AssetEntry& e, std::string_view k) { return e.key < k; });
  if (it == entries_.end() || it->key != key) return nullptr;
  return &*it;
}

bool AssetStore::contains(std::string_view key) const {
  return find(key) != nullptr;
}

std::vector<std::string_view> AssetStore::keys() const {
  std::vector<std::string_view> out;
  for (const auto& e : entries_) out.push_back(e.key);
  return out;
}

std::optional<std::string> AssetStore::get(std::string_view key) const {
  const AssetEntry* entry = find(key);
  if (!entry) return std::nullopt;
  std::string out(entry->original_size, '\0');
  std::size_t decoded = out.size();
  std::array<std::uint8_t, 1> spare{};
  auto* target = out.empty() ? spare.data() : reinterpret_cast<std::uint8_t*>(out.data());
  if (BrotliDecoderDecompress(entry->size, entry->data, &decoded, target) !=
          BROTLI_DECODER_RESULT_SUCCESS ||
      decoded != entry->original_size) {
    return std::nullopt;
  }
  return out;
}

std::vector<std::string> AssetStore::csp_hashes(std::string_view key) const {
  std::vector<std::string> out;
  if (!script_hash_.empty()) out.push_back(script_hash_);
  if (auto it = page_hashes_.find(std::string(key)); it != page_hashes_.end()) {
    out.insert(out.end(), it->second.begin(), it->second.end());
  }
  return out;
}

AssetResponse AssetStore::respond(std::string_view request_path) const {
  std::string key = asset_request_key(request_path);
  const AssetEntry* entry = nullptr;
  for (const std::string& candidate :
       {key, key + ".html", key + "/index.html", std::string("/index.html")}) {
    entry = find(candidate);
    if (entry) break;
  }
  AssetResponse response;
  std::optional<std::string> body = entry ? get(entry->key) : std::nullopt;
  if (!body) {
    // Only a broken build gets here: the page is always packed and decodes.
    response.status = 500;
    response.key = entry ? std::string(entry->key) : key;
    response.content_type = "text/plain";
    response.headers.emplace_back("Content-Type", response.content_type);
    response.body = "The page could not be loaded.";
    return response;
  }
  response.key = std::string(entry->key);
  response.content_type = content_type_for(response.key, *body);
  response.headers.emplace_back("Content-Type", response.content_type);
  if (!response.key.ends_with(".html")) {
    response.body = std::move(*body);
    return response;
  }
  std::string page = text::utf8_lossy(*body);
  std::vector<std::string> script_nonces = fill_nonces(page, kScriptNoncePlaceholder);
  std::vector<std::string> style_nonces = fill_nonces(page, kStyleNoncePlaceholder);
  response.headers.emplace_back(
      "Content-Security-Policy",
      page_policy(policy_, csp_hashes(response.key), script_nonces, style_nonces));
  response.body = std::move(page);
  return response;
}

const AssetStore& asset_store() {
  static const AssetStore store(generated::web_ui_assets(), app_config().csp,
                                app_config().page_hashes);
  return store;
}

}  // namespace pelko::config
