/*
 * Asks a server for a newer version, fetches the package it names and returns that package only
 * once its signature verifies. A check fills in the address, fetches a JSON manifest and reduces
 * it to an UpdateInfo, which is the input of the download. The downloaded bytes then go to
 * install, which passes them to the installer for the recorded format without verifying them
 * again, so callers must hand it what the download returned. Each request gets a newly made HTTP
 * client, and the Updater itself holds nothing but its options.
 */
#include "updates/updater.h"

#include <array>
#include <memory>

#include <fmt/format.h>

#include "config/app_config.h"
#include "platform/curl_library.h"
#include "platform/json.h"
#include "platform/text.h"
#include "updates/install.h"
#include "updates/minisign.h"

namespace pelko::updates {

namespace {

// Applies to the manifest request only: a download passes 0 in its place, while both share the
// connect and stall limits below.
constexpr std::chrono::seconds kManifestTimeout{60};
constexpr std::chrono::seconds kConnectTimeout{30};
constexpr std::chrono::seconds kStallTimeout{60};

// An absolute http or https URL with a host.
bool is_web_url(const std::string& url) {
  auto lib = curl::library();
  if (!lib) return false;
  const curl::Functions& c = **lib;
  curl::Url u(c.url());
  // With no flags set, curl neither guesses nor defaults a scheme, so an address without one is
  // refused here.
  if (!u || c.url_set(u.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return false;
  char* raw = nullptr;
  // curl allocates the text of each part and leaves freeing it to the caller, so a result goes
  // into a holder before the next return.
  if (c.url_get(u.get(), CURLUPART_SCHEME, &raw, 0) != CURLUE_OK || !raw) return false;
  curl::Text scheme(raw);
  std::string_view s(scheme.get());
  if (s != "http" && s != "https") return false;
  raw = nullptr;
  if (c.url_get(u.get(), CURLUPART_HOST, &raw, 0) != CURLUE_OK || !raw) return false;
  curl::Text host(raw);
  return host.get()[0] != '\0';
}

std::string status_text(long status) {
  auto reason = http::reason_phrase(status);
  return reason ? fmt::format("{} {}", status, *reason) : std::to_string(status);
}

void replace_all(std::string& s, std::string_view from, std::string_view to) {
  // The search goes on behind the inserted text, so a value that contains its own placeholder is
  // not expanded again and cannot keep the loop running.
  for (std::size_t pos = 0; (pos = s.find(from, pos)) != std::string::npos; pos += to.size()) {
    s.replace(pos, from.size(), to);
  }
}

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// Reads `n` digits at `pos` of `s`.
std::optional<int> digits(std::string_view s, std::size_t pos, std::size_t n) {
  // A range that runs past the end gives none, so a caller that got a number may index `s` up to
  // that point.
  if (pos + n > s.size()) return std::nullopt;
  int v = 0;
  for (std::size_t i = pos; i < pos + n; ++i) {
    if (!is_digit(s[i])) return std::nullopt;
    v = v * 10 + (s[i] - '0');
  }
  return v;
}

bool leap_year(int y) {
  // By this rule 2000 is a leap year and 1900 is not.
  return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

int days_in_month(int y, int m) {
  static constexpr std::array<int, 12> kDays{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // `m` must be 1 to 12, since it indexes the table; the date check tests the month first and
  // relies on || stopping there.
  return m == 2 && leap_year(y) ? 29 : kDays[static_cast<std::size_t>(m - 1)];
}

// A text member: none when absent or null, an error when of another kind.
std::expected<std::optional<std::string>, std::string> optional_text(const Json& object,
                                                                     std::string_view key) {
  // Callers have two layers to test: the outer one fails for a member of the wrong kind, the inner
  // one is empty for an absent or null member.
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::nullopt;
  if (!it->is_string())
    return std::unexpected(fmt::format("The update manifest's `{}` is not text.", key));
  return it->get<std::string>();
}

}  // namespace

std::optional<std::uint64_t> parse_content_length(std::string_view value) {
  value = text::trim(value);
  // Nineteen digits reach at most 9999999999999999999, which is below 2^64, so the sum below
  // cannot overflow. Longer values give none, even when the extra digits are leading zeros.
  if (value.empty() || value.size() > 19) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : value) {
    if (!is_digit(c)) return std::nullopt;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return n;
}

std::string fill_placeholders(std::string_view address, const UpdaterOptions& options) {
  std::string out(address);
  replace_all(out, "{{current_version}}", options.current_version);
  replace_all(out, "{{target}}", options.target);
  replace_all(out, "{{arch}}", options.arch);
  replace_all(out, "{{bundle_type}}", options.bundle_type.value_or("unknown"));
  return out;
}

// Reads the date and time at fixed columns, then walks over the optional fraction and the required
// offset. The hour is written without padding and trailing zeros of the fraction go:
// "2025-06-01T09:05:07.250-03:30" becomes "2025-06-01 9:05:07.25 -03:30:00".
std::expected<std::string, std::string> format_publication_date(std::string_view s) {
  auto bad = [&] {
    return std::unexpected(
        fmt::format("The update manifest's publication date {} is not an RFC 3339 date.", s));
  };
  // YYYY-MM-DDTHH:MM:SS[.frac](Z|+HH:MM|-HH:MM)
  auto year = digits(s, 0, 4), month = digits(s, 5, 2), day = digits(s, 8, 2);
  auto hour = digits(s, 11, 2), minute = digits(s, 14, 2), second = digits(s, 17, 2);
  // Once all six numbers are read, the text has at least 19 characters, which the direct indexing
  // of the separators below depends on.
  if (!year || !month || !day || !hour || !minute || !second) return bad();
  if (s[4] != '-' || s[7] != '-' || s[13] != ':' || s[16] != ':') return bad();
  if (s[10] != 'T' && s[10] != 't' && s[10] != ' ') return bad();
  if (*month < 1 || *month > 12 || *day < 1 || *day > days_in_month(*year, *month)) return bad();
  // Second 60 is let through for leap seconds and rewritten further down.
  if (*hour > 23 || *minute > 59 || *second > 60) return bad();

  std::size_t pos = 19;
  std::string fraction;
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    std::size_t start = pos;
    while (pos < s.size() && is_digit(s[pos])) ++pos;
    // A point must be followed by at least one digit.
    if (pos == start) return bad();
    // Digits beyond the ninth are cut off, not rounded.
    fraction = std::string(s.substr(start, std::min<std::size_t>(pos - start, 9)));
  }
  int seconds = *second;
  if (seconds == 60) {
    // A leap second is shown as the last instant of the minute before it.
    seconds = 59;
    // This overrides any fraction that was given, so 23:59:60.5 is shown as 23:59:59.999999999.
    fraction = "999999999";
  }
  while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
  // "250" has shrunk to "25" by now and "000" to nothing, which is written as a single 0.
  if (fraction.empty()) fraction = "0";

  // The offset is required; a time that ends after its seconds or fraction is refused.
  if (pos >= s.size()) return bad();
  char sign = '+';
  int off_h = 0, off_m = 0;
  if (s[pos] == 'Z' || s[pos] == 'z') {
    if (pos + 1 != s.size()) return bad();
  } else if (s[pos] == '+' || s[pos] == '-') {
    auto oh = digits(s, pos + 1, 2), om = digits(s, pos + 4, 2);
    // The offset must also end the text: sign, two digits, colon and two digits make the six
    // characters counted here.
    if (!oh || !om || pos + 6 != s.size() || s[pos + 3] != ':') return bad();
    if (*oh > 23 || *om > 59) return bad();
    off_h = *oh;
    off_m = *om;
    // An offset of -00:00 keeps the plus sign and is written as +00:00:00.
    if (s[pos] == '-' && (off_h != 0 || off_m != 0)) sign = '-';
  } else {
    return bad();
  }
  return fmt::format("{:04}-{:02}-{:02} {}:{:02}:{:02}.{} {}{:02}:{:02}:00", *year, *month, *day,
                     *hour, *minute, seconds, fraction, sign, off_h, off_m);
}

std::expected<std::optional<UpdateInfo>, std::string> read_manifest(std::string_view body,
                                                                    const UpdaterOptions& options) {
  auto parsed = parse_json(body);
  if (!parsed) {
    return std::unexpected(
        fmt::format("The update manifest could not be read: {}", parsed.error()));
  }
  const Json& m = *parsed;
  if (!m.is_object())
    return std::unexpected(std::string("The update manifest is not a JSON object."));

  auto version = optional_text(m, "version");
  if (!version) return std::unexpected(version.error());
  if (!*version) return std::unexpected(std::string("The update manifest names no version."));
  auto offered = config::parse_semver(**version);
  if (!offered) {
    return std::unexpected(
        fmt::format("The update manifest's version {} is not a semantic version.", **version));
  }
  // The running version has to be a semantic version too, or no manifest can be judged.
  auto current = config::parse_semver(options.current_version);
  if (!current) return std::unexpected(current.error());

  auto notes = optional_text(m, "notes");
  if (!notes) return std::unexpected(notes.error());
  auto pub_date = optional_text(m, "pub_date");
  if (!pub_date) return std::unexpected(pub_date.error());
  std::optional<std::string> date;
  if (*pub_date) {
    auto formatted = format_publication_date(**pub_date);
    if (!formatted) return std::unexpected(formatted.error());
    date = std::move(*formatted);
  }

  // An equal or older version ends here, before the package lookup, so such a manifest needs no
  // entry for this platform. Its notes and date have been checked already, and a malformed one is
  // an error in either case.
  if (!(*offered > *current)) return std::optional<UpdateInfo>{};

  // The package: the platform's entry under "platforms" (with the installation format first),
  // else the manifest's own url and signature.
  const Json* entry = &m;
  std::string platform = options.target + "-" + options.arch;
  if (auto platforms = m.find("platforms"); platforms != m.end()) {
    if (!platforms->is_object())
      return std::unexpected(std::string("The update manifest's `platforms` is not an object."));
    // Once "platforms" is present, the manifest's own url and signature no longer serve as a
    // fallback.
    entry = nullptr;
    std::vector<std::string> keys;
    // For linux, x86_64 and deb the keys tried are "linux-x86_64-deb", then "linux-x86_64". The
    // first one present is taken, even if its url or signature then turns out to be missing.
    if (options.bundle_type) keys.push_back(platform + "-" + *options.bundle_type);
    keys.push_back(platform);
    for (const auto& key : keys) {
      auto it = platforms->find(key);
      if (it != platforms->end()) {
        // Points into the parsed document, which stays alive until the function returns.
        entry = &*it;
        // Later messages then name the entry that was really used.
        platform = key;
        break;
      }
    }
    if (!entry) {
      return std::unexpected(fmt::format("The update manifest has no package for {}.", platform));
    }
    if (!entry->is_object()) {
      return std::unexpected(
          fmt::format("The update manifest's entry for {} is not an object.", platform));
    }
  }
  auto url = optional_text(*entry, "url");
  if (!url) return std::unexpected(url.error());
  auto signature = optional_text(*entry, "signature");
  if (!signature) return std::unexpected(signature.error());
  // An absent, a null and an empty address are all treated alike, as is the signature below.
  if (!*url || (*url)->empty()) {
    return std::unexpected(
        fmt::format("The update manifest gives no package address for {}.", platform));
  }
  if (!*signature || (*signature)->empty()) {
    return std::unexpected(fmt::format("The update manifest gives no signature for {}.", platform));
  }

  UpdateInfo info;
  info.version = std::move(**version);
  info.notes = std::move(*notes);
  info.date = std::move(date);
  info.url = std::move(**url);
  info.signature = std::move(**signature);
  return std::optional<UpdateInfo>(std::move(info));
}

// Starts from the options of the supplied client, if there is one, then overrides the three time
// limits and redirect following, so those four values are the same whatever the supplier set.
std::expected<http::Client, std::string> Updater::client(std::chrono::milliseconds timeout) const {
  http::ClientOptions o;
  if (options_.http_client) {
    auto base = options_.http_client();
    if (!base) return std::unexpected(base.error());
    o = base->options();
  }
  o.timeout = timeout;
  o.connect_timeout = kConnectTimeout;
  o.stall_timeout = kStallTimeout;
  o.follow_redirects = true;
  return http::Client::create(std::move(o));
}

std::expected<std::optional<UpdateInfo>, std::string> Updater::check(
    std::string_view address) const {
  std::string url = fill_placeholders(address, options_);
  // Tested after the placeholders are filled in, because the inserted values become part of the
  // address.
  if (!is_web_url(url))
    return std::unexpected(fmt::format("The update address {} is not a valid URL.", url));
  auto c = client(kManifestTimeout);
  if (!c) return std::unexpected(c.error());
  http::Request request;
  request.url = url;
  request.headers.push_back({"Accept", "application/json"});
  auto response = c->send(request);
  if (!response) {
    return std::unexpected(
        fmt::format("The update manifest could not be fetched: {}", response.error().message));
  }
  if (response->status < 200 || response->status > 299) {
    return std::unexpected(
        fmt::format("The update manifest could not be fetched: the server "
                    "answered {}.",
                    status_text(response->status)));
  }
  return read_manifest(response->body, options_);
}

std::expected<std::string, std::string> Updater::download(const UpdateInfo& update,
                                                          const PieceFn& on_piece) const {
  // The key and the signature are parsed before any request, so a malformed one fails without
  // downloading the package.
  auto key = minisign::parse_public_key(options_.pubkey);
  if (!key) return std::unexpected(key.error());
  auto signature = minisign::parse_signature(update.signature);
  if (!signature) return std::unexpected(signature.error());
  auto c = client(std::chrono::milliseconds(0));
  if (!c) return std::unexpected(c.error());

  std::string package;
  std::optional<std::uint64_t> total;
  // The response callback can only answer true or false, so it leaves the refused status here; 0
  // means that none was refused.
  long refused_status = 0;
  http::Request request;
  request.url = update.url;
  request.headers.push_back({"Accept", "application/octet-stream"});
  request.on_response = [&](const http::Response& r) {
    if (r.status < 200 || r.status > 299) {
      refused_status = r.status;
      return false;
    }
    if (auto length = r.header("Content-Length")) total = parse_content_length(*length);
    return true;
  };
  request.on_body = [&](std::string_view piece) {
    package.append(piece);
    // Passes the length of this piece alone; the receiver adds up. These reports come before the
    // package is verified.
    if (on_piece) on_piece(piece.size(), total);
    return true;
  };
  auto response = c->send(request);
  // Tested before the result of the send, so that the message names the server's answer and not
  // merely a transfer that stopped.
  if (refused_status != 0) {
    return std::unexpected(
        fmt::format("The update could not be downloaded: the server answered {}.",
                    status_text(refused_status)));
  }
  if (!response) {
    return std::unexpected(
        fmt::format("The update could not be downloaded: {}", response.error().message));
  }
  // Skipped when no usable length was announced; a shortened package is then left to the signature
  // check.
  if (total && package.size() != *total) {
    return std::unexpected(fmt::format(
        "The update could not be downloaded: {} of {} bytes arrived.", package.size(), *total));
  }
  // The signature covers the package as a whole, so it can be checked only after the last piece,
  // and the bytes stay in memory until then.
  auto verified = minisign::verify(*key, *signature, package);
  if (!verified) return std::unexpected(verified.error());
  return package;
}

std::expected<void, std::string> Updater::install(const UpdateInfo&,
                                                  std::string_view package) const {
  return install_package(options_.bundle_type, package, options_.package_root);
}

}  // namespace pelko::updates
