#pragma once
// Device-code sign-in and the connection status. The desktop keeps no sign-in state between
// calls: every poll stands alone, and the caller decides when to poll again. Every call blocks on
// the cloud: run it on a task.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "host/ports.h"
#include "platform/json.h"
#include "platform/json_record.h"

namespace pelko::cloud {

inline constexpr const char* kNoKeySent = "Pelko did not send a key. Try signing in again.";
inline constexpr const char* kProgramVersion = "0.2.2";

// What the person needs to approve the sign-in, as the cloud gave it.
struct DeviceCodeStart {
  std::string device_code;
  std::string user_code;
  std::string url;  // the cloud's "verification_uri_complete"
  std::uint64_t interval = 5;
  std::uint64_t expires_in = 600;
};

PELKO_JSON_WRITER(DeviceCodeStart, device_code, user_code, url, interval, expires_in)

OJson serialize_device_code_start(const DeviceCodeStart& start);

// The connection as the last "/v1/me" saw it.
struct AccountStatus {
  std::string host;
  bool connected = false;
  std::optional<Json> me;  // the account record, unchanged
  std::optional<std::string> error;
};

PELKO_JSON_WRITER(AccountStatus, host, connected, me, error)

OJson serialize_account_status(const AccountStatus& status);

// "{os}-{architecture}" of this build, as the device-code request names it.
std::string platform_name();

// The device-code answer read leniently: three empty texts, 5 and 600 for whatever is missing.
DeviceCodeStart read_device_code_start(const Json& answer);

// Asks the cloud for a device code and opens its verification page with `opener` when that page
// is an https (or loopback http) address; a failure to open is ignored.
std::expected<DeviceCodeStart, std::string> pelko_login_start(host::Opener& opener);

// One poll: "done" (the key and the address in use are now in the env file), "pending",
// "slow_down" or "expired"; otherwise the cloud's sentence.
std::expected<std::string, std::string> pelko_login_poll(std::string_view device_code);

// The poll state of a refusal text ("code: message"), or none for a refusal that ends the
// sign-in.
std::optional<std::string> poll_state_of(std::string_view error);

// Never fails: signed out, a refused key or an unreachable cloud read as not connected.
AccountStatus account_status();

// The account's name for the person: its display name, else its code host user name, else its
// e-mail; empty when all are empty; none without a record.
std::optional<std::string> read_account(const std::optional<Json>& me);

// When the key that this desktop uses was made, by the record's "license_keys"; none when the
// env file holds no key or no unrevoked entry matches it.
std::optional<std::string> account_key_since(const Json& me);
// The same for a given key.
std::optional<std::string> key_since(const Json& me, std::string_view key);

}  // namespace pelko::cloud
