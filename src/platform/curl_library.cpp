/*
 * Binds libcurl's functions from the shared library at run time and frees what they hand out.
 * `library()` runs the set-up once and gives a pointer to one shared table, which the deleters
 * read too.
 */
#include "platform/curl_library.h"

#include "platform/shared_library.h"

namespace pelko::curl {

namespace {

// All null until the set-up has wholly succeeded, and not written again after that.
Functions loaded;

std::expected<const Functions*, std::string> load() {
  auto lib = SharedLibrary::open("libcurl.so.4", "libcurl");
  if (!lib) return std::unexpected(lib.error());
  Functions f;
  lib->bind(f.global_init, "curl_global_init");
  lib->bind(f.easy_init, "curl_easy_init");
  lib->bind(f.easy_cleanup, "curl_easy_cleanup");
  lib->bind(f.easy_setopt, "curl_easy_setopt");
  lib->bind(f.easy_getinfo, "curl_easy_getinfo");
  lib->bind(f.easy_perform, "curl_easy_perform");
  lib->bind(f.easy_strerror, "curl_easy_strerror");
  lib->bind(f.slist_append, "curl_slist_append");
  lib->bind(f.slist_free_all, "curl_slist_free_all");
  lib->bind(f.url, "curl_url");
  lib->bind(f.url_cleanup, "curl_url_cleanup");
  lib->bind(f.url_set, "curl_url_set");
  lib->bind(f.url_get, "curl_url_get");
  lib->bind(f.url_strerror, "curl_url_strerror");
  lib->bind(f.free, "curl_free");
  if (auto done = lib->complete(); !done) return std::unexpected(done.error());
  // Before any handle: the global set-up is not safe beside other threads' transfers.
  if (f.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK)
    return std::unexpected(std::string("libcurl could not be opened: its global set-up failed."));
  loaded = f;
  return &loaded;
}

}  // namespace

std::expected<const Functions*, std::string> library() {
  // The static's initialiser runs once even when several threads arrive together. A failure is
  // kept like a success: no later call tries again.
  static const std::expected<const Functions*, std::string> result = load();
  return result;
}

// `unique_ptr` calls no deleter for null, so an empty owner never reaches the table's null
// pointers.
void EasyDeleter::operator()(CURL* c) const {
  loaded.easy_cleanup(c);
}
void UrlDeleter::operator()(CURLU* u) const {
  loaded.url_cleanup(u);
}
void TextDeleter::operator()(char* p) const {
  loaded.free(p);
}
void SlistDeleter::operator()(curl_slist* s) const {
  loaded.slist_free_all(s);
}

}  // namespace pelko::curl
