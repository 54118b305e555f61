#pragma once
// The updater service: reads the update manifest, downloads the package and verifies its minisign
// signature against the configured key, installs it by installation format and restarts the
// program. Every operation blocks; failures are one text each, shown as the status's `error`.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/http.h"

namespace pelko::updates {

// An update that the manifest offers.
struct UpdateInfo {
  std::string version;
  std::optional<std::string> notes;
  std::optional<std::string> date;  // the publication date as the status shows it
  std::string url;                  // the package
  std::string signature;            // minisign signature text, or its base64
};

struct UpdaterOptions {
  std::string current_version;
  std::string pubkey;  // minisign public key: the configuration's base64 of the key file
  // The recorded installation format: "appimage", "deb", "rpm" or another; none for a local build.
  std::optional<std::string> bundle_type;
  // Where a deb or rpm package is installed; none: the system itself.
  std::optional<std::filesystem::path> package_root;
  std::string target = "linux";
  std::string arch = "x86_64";
  // The HTTP client for one check or download; empty: a plain client. Called for every request,
  // so settings behind it are read anew.
  std::function<std::expected<http::Client, std::string>()> http_client;
};

// Called for each piece of the package: its length, and the announced total when the server sent
// a decimal Content-Length.
using PieceFn = std::function<void(std::size_t length, std::optional<std::uint64_t> total)>;

class Updater {
 public:
  explicit Updater(UpdaterOptions options) : options_(std::move(options)) {}

  const UpdaterOptions& options() const { return options_; }

  // Fetches the manifest at the address (its placeholders filled in); none when its version is
  // not newer than the current one.
  std::expected<std::optional<UpdateInfo>, std::string> check(std::string_view address) const;

  // The whole package, verified against the configured key.
  std::expected<std::string, std::string> download(const UpdateInfo& update,
                                                   const PieceFn& on_piece) const;

  // Puts the verified package in place of the installed program.
  std::expected<void, std::string> install(const UpdateInfo& update,
                                           std::string_view package) const;

 private:
  std::expected<http::Client, std::string> client(std::chrono::milliseconds timeout) const;

  UpdaterOptions options_;
};

// "{{current_version}}", "{{target}}", "{{arch}}" and "{{bundle_type}}" replaced ("unknown" for a
// program without a recorded format).
std::string fill_placeholders(std::string_view address, const UpdaterOptions& options);

// Reads a manifest body. None when its version is not newer than `current_version`.
std::expected<std::optional<UpdateInfo>, std::string> read_manifest(std::string_view body,
                                                                    const UpdaterOptions& options);

// An RFC 3339 date and time as "2025-06-01 9:30:00.0 +00:00:00", in the offset it was given in.
std::expected<std::string, std::string> format_publication_date(std::string_view rfc3339);

// The announced length of a Content-Length value: decimal digits only.
std::optional<std::uint64_t> parse_content_length(std::string_view value);

}  // namespace pelko::updates
