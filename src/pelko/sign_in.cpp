/*
 * Runs a device-code sign-in against the cloud and reports on the connection that results. The
 * start fetches the codes and may open the approval page; the caller then passes the device code
 * to the poll, again and again, until a key arrives and is written to the env file. That file is
 * the only state the calls share: the status and the key's creation time both start from the key
 * read there anew. The functions that pick values out of a given record or error text do no I/O.
 */
#include "pelko/sign_in.h"

#include <cmath>
#include <cstdio>
#include <limits>

#include "pelko/cloud_client.h"
#include "pelko/env_file.h"
#include "pelko/mcp.h"
#include "pelko/secure_address.h"
#include "platform/clock.h"

namespace pelko::cloud {

namespace {

// An unsigned integer member, else `fallback` (absent, negative, fractional, not a number).
std::uint64_t unsigned_or(const Json& object, std::string_view key, std::uint64_t fallback) {
  const Json* v = json_find(object, key);
  if (!v) return fallback;
  if (v->is_number_unsigned()) return v->get<std::uint64_t>();
  // A non-negative number can also be held as a signed integer, so a signed 5 still counts, while
  // -1 goes on to the fallback.
  if (v->is_number_integer() && v->get<std::int64_t>() >= 0) return v->get<std::uint64_t>();
  return fallback;
}

// A real number as a signed 64-bit integer: NaN gives 0, out of range the nearest bound.
std::int64_t saturate(double v) {
  if (std::isnan(v)) return 0;
  // As a double this literal rounds up to 2^63, one more than the largest 64-bit integer. The
  // comparison must therefore include equality, because casting 2^63 itself would be undefined.
  if (v >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
  if (v <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(v);
}

}  // namespace

OJson serialize_device_code_start(const DeviceCodeStart& s) {
  return s;
}

OJson serialize_account_status(const AccountStatus& s) {
  return s;
}

std::string platform_name() {
#if defined(__x86_64__)
  constexpr const char* arch = "x86_64";
#elif defined(__aarch64__)
  constexpr const char* arch = "aarch64";
#else
  constexpr const char* arch = "unknown";
#endif
  return std::string("linux-") + arch;
}

DeviceCodeStart read_device_code_start(const Json& answer) {
  DeviceCodeStart s;
  if (!answer.is_object()) return s;
  s.device_code = json_text(answer, "device_code");
  s.user_code = json_text(answer, "user_code");
  s.url = json_text(answer, "verification_uri_complete");
  // The defaults stand in only for missing or unusable values; a 0 that the cloud sends is kept as
  // 0.
  s.interval = unsigned_or(answer, "interval", 5);
  s.expires_in = unsigned_or(answer, "expires_in", 600);
  return s;
}

std::expected<DeviceCodeStart, std::string> pelko_login_start(host::Opener& opener) {
  EnvFile env = read_env_file(env_file_path());
  Json body{{"client", "cli"},
            {"hostname", machine_hostname()},
            {"platform", platform_name()},
            {"tool", "pelko-desktop"},
            {"version", kProgramVersion}};
  auto answer = cloud_request(env.lines, "/v1/device/code", {}, body);
  if (!answer) return std::unexpected(strip_error_code(answer.error()));
  DeviceCodeStart start = read_device_code_start(*answer);
  // A link that is missing or does not begin with "http" is passed over without a message. The
  // start is returned whether or not a page was opened, so the caller still has the user code and
  // the link to show.
  if (start.url.size() > 3 && start.url.starts_with("http")) {
    // Only a page the account key could safely reach is handed to the browser.
    if (is_secure_address(start.url)) {
      (void)opener.open_url(start.url);
    } else {
      std::fprintf(stderr,
                   "pelko: the sign-in page %s was not opened: it is not an https address\n",
                   start.url.c_str());
    }
  }
  return start;
}

// Only the text before the first ": " is compared, and it must match exactly: "slow_down: wait"
// gives "slow_down", while a bare "slow_down" without the separator gives none.
std::optional<std::string> poll_state_of(std::string_view error) {
  auto sep = error.find(": ");
  if (sep == std::string_view::npos) return std::nullopt;
  std::string_view code = error.substr(0, sep);
  if (code == "authorization_pending") return "pending";
  if (code == "slow_down") return "slow_down";
  if (code == "expired_token") return "expired";
  return std::nullopt;
}

std::expected<std::string, std::string> pelko_login_poll(std::string_view device_code) {
  EnvFile env = read_env_file(env_file_path());
  auto answer =
      cloud_request(env.lines, "/v1/device/token", {}, Json{{"device_code", device_code}});
  if (!answer) {
    // The state is recognised by the refusal's code, so this must come before strip_error_code
    // takes the code away.
    if (auto state = poll_state_of(answer.error())) return *state;
    return std::unexpected(strip_error_code(answer.error()));
  }
  std::string key = json_text(*answer, "license_key");
  if (key.empty()) return std::unexpected(std::string(kNoKeySent));
  // Taken from the same lines the request used, so the key is stored together with the address of
  // the cloud that issued it, even if the file has changed since.
  const std::string base = cloud_base_url(env.lines);
  auto written = update_env_file(env.path, [&](EnvFile& fresh) -> std::expected<bool, std::string> {
    env_file_set(fresh, kCloudUrlKey, base);
    env_file_set(fresh, kLicenseKey, key);
    return true;
  });
  if (!written) return std::unexpected(written.error());
  return std::string("done");
}

AccountStatus account_status() {
  EnvFile env = read_env_file(env_file_path());
  AccountStatus s;
  s.host = cloud_base_url(env.lines);
  std::string key = env_file_get(env.lines, kLicenseKey);
  // Not connected with no error means that there is no key; not connected with an error means that
  // the cloud was asked and the request failed.
  if (key.empty()) return s;
  auto me = cloud_get(env.lines, "/v1/me", key);
  if (!me) {
    s.error = strip_error_code(me.error());
    return s;
  }
  s.connected = true;
  s.me = std::move(*me);
  return s;
}

std::optional<std::string> read_account(const std::optional<Json>& me) {
  if (!me) return std::nullopt;
  const Json account = json_member_or(*me, "account", Json());
  const Json gitlab = json_member_or(*me, "gitlab", Json());
  for (std::string name : {json_text(account, "display_name"), json_text(gitlab, "username"),
                           json_text(account, "email")}) {
    if (!name.empty()) return name;
  }
  return std::string();
}

std::optional<std::string> key_since(const Json& me, std::string_view key) {
  if (key.empty()) return std::nullopt;
  const Json* keys = json_array(me, "license_keys");
  if (!keys) return std::nullopt;
  for (const Json& entry : *keys) {
    const std::string* prefix = json_string_ptr(entry, "prefix");
    // A prefix of three characters or fewer does not count as a match, and the search goes on with
    // the next entry.
    if (!prefix || prefix->size() <= 3 || !key.starts_with(*prefix)) continue;
    if (json_true(entry, "revoked")) continue;
    const Json* created = json_find(entry, "created_at");
    // From here on the entry has matched and decides the answer: a missing or unusable creation
    // time gives none, and later entries are not tried.
    if (!created) return std::nullopt;
    if (created->is_string()) {
      if (created->get_ref<const std::string&>().empty()) return std::nullopt;
      return created->get<std::string>();
    }
    if (!created->is_number()) return std::nullopt;
    double v = created->get<double>();
    // Numbers below 1e11 are taken as seconds and scaled to milliseconds: 1700000000 becomes
    // 1700000000000, while 1700000000000 stays as it is.
    if (v < 1e11) v *= 1000;
    return format_utc_timestamp(saturate(v));
  }
  return std::nullopt;
}

std::optional<std::string> account_key_since(const Json& me) {
  EnvFile env = read_env_file(env_file_path());
  return key_since(me, env_file_get(env.lines, kLicenseKey));
}

}  // namespace pelko::cloud
