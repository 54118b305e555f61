/*
 * Parses an address with libcurl and refuses it when the library, the handle or the parse fails,
 * or when it has no host.
 */
#include "pelko/secure_address.h"

#include "platform/curl_library.h"
#include "platform/http.h"

namespace pelko::cloud {

namespace {

std::string url_part(const curl::Functions& c, CURLU* u, CURLUPart part) {
  char* raw = nullptr;
  // A part the URL lacks comes back as an empty text, which is how the host check in
  // is_secure_address notices a missing host.
  if (c.url_get(u, part, &raw, 0) != CURLUE_OK || !raw) return {};
  curl::Text owned(raw);
  return owned.get();
}

}  // namespace

bool is_secure_address(std::string_view url) {
  auto lib = curl::library();
  if (!lib) return false;
  const curl::Functions& c = **lib;
  curl::Url u(c.url());
  if (!u) return false;
  if (c.url_set(u.get(), CURLUPART_URL, std::string(url).c_str(), 0) != CURLUE_OK) return false;
  // curl gives the scheme in lower case.
  std::string scheme = url_part(c, u.get(), CURLUPART_SCHEME);
  if (url_part(c, u.get(), CURLUPART_HOST).empty()) return false;
  if (scheme == "https") return true;
  // Reached only for schemes other than https, so ftp is refused here even to this machine.
  return scheme == "http" && http::is_loopback_url(url);
}

std::string insecure_cloud_text(std::string_view base) {
  return "Pelko talks to its cloud only over https; " + std::string(base) +
         " is not an https address.";
}

}  // namespace pelko::cloud
