#include "pelko/secure_address.h"

#include <curl/curl.h>

#include <memory>

#include "platform/http.h"

namespace pelko::cloud {

namespace {

struct UrlFree {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
struct TextFree {
  void operator()(char* p) const { curl_free(p); }
};

std::string url_part(CURLU* u, CURLUPart part) {
  char* raw = nullptr;
  if (curl_url_get(u, part, &raw, 0) != CURLUE_OK || !raw) return {};
  std::unique_ptr<char, TextFree> owned(raw);
  return owned.get();
}

}  // namespace

bool is_secure_address(std::string_view url) {
  std::unique_ptr<CURLU, UrlFree> u(curl_url());
  if (!u) return false;
  if (curl_url_set(u.get(), CURLUPART_URL, std::string(url).c_str(), 0) != CURLUE_OK) return false;
  // curl gives the scheme in lower case.
  std::string scheme = url_part(u.get(), CURLUPART_SCHEME);
  if (url_part(u.get(), CURLUPART_HOST).empty()) return false;
  if (scheme == "https") return true;
  return scheme == "http" && http::is_loopback_url(url);
}

std::string insecure_cloud_text(std::string_view base) {
  return "Pelko talks to its cloud only over https; " + std::string(base) +
         " is not an https address.";
}

}  // namespace pelko::cloud
