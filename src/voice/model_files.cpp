/*
 * Finds which model files are missing or empty and downloads them one at a time, so a failed run
 * can be repeated and continues with the files still lacking. The address is read from the
 * environment and checked once, then one client with fixed limits serves every file. Each transfer
 * passes through callbacks that share a status, a byte count and error flags, which are read only
 * after the send has returned. Errors travel back as text for the user, except from the background
 * task, which drops them.
 */
#include "voice/model_files.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>

#include "platform/fd.h"
#include "platform/http.h"
#include "platform/tasks.h"
#include "platform/text.h"

namespace pelko::voice {

namespace fs = std::filesystem;

namespace {

constexpr std::uintmax_t kMiB = 1u << 20;

std::string fetch_failed(std::string_view why) {
  return fmt::format("The voice model could not be fetched: {}", why);
}

// The network's own words, whole, then what the person can do about it.
std::string transport_failed(std::string_view why) {
  // The sentence added below starts with a full stop, so "timed out. " is first cut to "timed out"
  // to avoid a doubled one.
  while (!why.empty() &&
         (std::isspace(static_cast<unsigned char>(why.back())) || why.back() == '.'))
    why.remove_suffix(1);
  return fetch_failed(fmt::format("{}. Check that this computer is online, then try again.", why));
}

// Flushes the folder so that a rename into it survives a crash.
void sync_folder(const fs::path& dir) {
  fd::Fd d(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (d) ::fsync(d.get());
}

std::expected<void, std::string> fetch_file(const http::Client& client, const std::string& base,
                                            const fs::path& dir, const std::string& name) {
  const fs::path target = dir / name;
  const fs::path part = dir / (name + ".part");
  // O_TRUNC discards what an interrupted run left behind; a download restarts from byte zero.
  fd::Fd out(::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!out) return std::unexpected(fd::errno_text(errno));

  const std::uintmax_t cap = model_file_cap(name);
  long status = 0;
  std::uintmax_t written = 0;
  std::string write_error;
  bool too_large = false;
  http::Request request;
  request.url = base + "/" + name;
  request.on_response = [&](const http::Response& r) {
    status = r.status;
    return true;
  };
  request.on_body = [&](std::string_view piece) {
    // Returning true lets the transfer finish, so the status check after the send reports the
    // refusal.
    if (status < 200 || status > 299) return true;  // the body of a refusal is not kept
    // Tested before writing, so the part file cannot grow past the cap; a body of exactly cap
    // bytes passes.
    if (written + piece.size() > cap) {
      too_large = true;
      return false;
    }
    if (!fd::write_all(out.get(), piece)) {
      write_error = fd::errno_text(errno);
      return false;
    }
    written += piece.size();
    return true;
  };
  auto response = client.send(request);
  // Closes the part file before removing it. A failed removal is ignored so that the first error
  // is the one returned.
  auto fail = [&](std::string text) -> std::expected<void, std::string> {
    out.reset();
    std::error_code ec;
    fs::remove(part, ec);
    return std::unexpected(std::move(text));
  };
  // The local causes come first: when a callback stopped the transfer, they say more than the
  // response can.
  if (!write_error.empty()) return fail(write_error);
  if (too_large) return fail(fetch_failed(fmt::format("{} is larger than {} bytes", name, cap)));
  if (!response) return fail(transport_failed(response.error().message));
  if (response->status < 200 || response->status > 299) {
    auto reason = http::reason_phrase(response->status);
    std::string status_text =
        reason ? fmt::format("{} {}", response->status, *reason) : std::to_string(response->status);
    return fail(
        fmt::format("The voice model could not be fetched ({} for {}).", status_text, name));
  }
  // The data must be on disk before the rename, or a crash could leave the final name on
  // incomplete content.
  if (::fsync(out.get()) != 0) return fail(fd::errno_text(errno));
  if (!out.close()) return fail(fd::errno_text(errno));
  std::error_code ec;
  fs::rename(part, target, ec);
  if (ec) return fail(ec.message());
  sync_folder(dir);
  return {};
}

}  // namespace

bool whisper_model_files_present(const fs::path& model_dir) {
  for (const char* name : kModelFiles) {
    std::error_code ec;
    if (!fs::is_regular_file(model_dir / name, ec)) return false;
  }
  return true;
}

std::string whisper_base_url() {
  const char* v = std::getenv("PELKO_DESKTOP_WHISPER_URL");
  return v ? std::string(v) : std::string(kDefaultWhisperBase);
}

std::uintmax_t model_file_cap(std::string_view file) {
  // kMiB is a uintmax_t, so 4096 * kMiB (4,294,967,296) does not wrap at 32 bits.
  return file == "model.safetensors" ? 4096 * kMiB : 64 * kMiB;
}

std::expected<void, std::string> fetch_whisper_model(const fs::path& model_dir) {
  std::error_code ec;
  fs::create_directories(model_dir, ec);
  if (ec) return std::unexpected(ec.message());

  const std::string base = whisper_base_url();
  // Weights are code of a kind: over the network they come only by https.
  if (text::ascii_istarts_with(base, "http://") && !http::is_loopback_url(base))
    return std::unexpected(std::string(
        "The voice model's address must use https; http is accepted only for this computer."));

  http::ClientOptions options;
  options.timeout = std::chrono::seconds(1800);
  options.follow_redirects = true;
  options.max_redirects = 10;
  // From an https address, a redirect must not step down to plain http.
  options.redirects_https_only = !text::ascii_istarts_with(base, "http://");
  auto client = http::Client::create(options);
  if (!client) return std::unexpected(client.error());

  for (const char* name : kModelFiles) {
    const fs::path file = model_dir / name;
    std::error_code size_ec;
    if (fs::is_regular_file(file, size_ec)) {
      auto size = fs::file_size(file, size_ec);
      // A file whose size cannot be read is fetched again, like an empty one.
      if (!size_ec && size != 0) continue;
    }
    if (auto got = fetch_file(*client, base, model_dir, name); !got) return got;
  }
  return {};
}

void prefetch_whisper_model_task(fs::path model_dir, std::shared_ptr<std::mutex> fetch_lock) {
  // The task owns copies of the path and the shared pointer, so the mutex outlives the caller's
  // own reference.
  tasks::spawn([model_dir = std::move(model_dir), fetch_lock = std::move(fetch_lock)] {
    std::lock_guard hold(*fetch_lock);
    (void)fetch_whisper_model(model_dir);
  });
}

}  // namespace pelko::voice
