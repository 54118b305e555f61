#pragma once
// Where the account key may travel: https anywhere, plain http only to this machine.
#include <string>
#include <string_view>

namespace pelko::cloud {

// An absolute https URL with a host, or an http URL whose host is a loopback address or
// "localhost". Anything that does not parse as a URL is not secure.
bool is_secure_address(std::string_view url);

// The refusal of a cloud address that is not secure; no request goes out to it.
std::string insecure_cloud_text(std::string_view base);

}  // namespace pelko::cloud
