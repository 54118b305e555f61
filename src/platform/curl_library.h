#pragma once
// libcurl, opened on first use. Only HTTP requests and address checks need it, and linked into
// the program it brings its chain (TLS, LDAP, SASL, SSH) to every start of the window. The header
// still gives the types and constants.
#include <curl/curl.h>

#include <expected>
#include <memory>
#include <string>

namespace pelko::curl {

// The functions the tree calls, named as in libcurl without "curl_".
struct Functions {
  decltype(&::curl_global_init) global_init = nullptr;
  decltype(&::curl_easy_init) easy_init = nullptr;
  decltype(&::curl_easy_cleanup) easy_cleanup = nullptr;
  decltype(&::curl_easy_setopt) easy_setopt = nullptr;
  decltype(&::curl_easy_getinfo) easy_getinfo = nullptr;
  decltype(&::curl_easy_perform) easy_perform = nullptr;
  decltype(&::curl_easy_strerror) easy_strerror = nullptr;
  decltype(&::curl_slist_append) slist_append = nullptr;
  decltype(&::curl_slist_free_all) slist_free_all = nullptr;
  decltype(&::curl_url) url = nullptr;
  decltype(&::curl_url_cleanup) url_cleanup = nullptr;
  decltype(&::curl_url_set) url_set = nullptr;
  decltype(&::curl_url_get) url_get = nullptr;
  decltype(&::curl_url_strerror) url_strerror = nullptr;
  decltype(&::curl_free) free = nullptr;
};

// Opens libcurl.so.4 and runs its global set-up, once, whichever thread asks first; later calls
// give the first answer. The error is a sentence ("libcurl could not be opened: ...").
std::expected<const Functions*, std::string> library();

// Owners of what libcurl hands out; a handle exists only once library() has succeeded.
struct EasyDeleter {
  void operator()(CURL* c) const;
};
struct UrlDeleter {
  void operator()(CURLU* u) const;
};
struct TextDeleter {
  void operator()(char* p) const;
};
struct SlistDeleter {
  void operator()(curl_slist* s) const;
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;
using Url = std::unique_ptr<CURLU, UrlDeleter>;
using Text = std::unique_ptr<char, TextDeleter>;
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

}  // namespace pelko::curl
