// The program's own pages: the "pelko" scheme served from the embedded assets, and the web
// context and network session every web view of the shell shares.
#include <libsoup/soup.h>

#include <string>
#include <string_view>

#include "shell/gobject_ptr.h"
#include "shell/gtk_shell_impl.h"
#include "shell/page_bridge.h"

namespace pelko::shell {

namespace {

void finish_with_error(WebKitURISchemeRequest* request, const char* message) {
  g_autoptr(GError) error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, message);
  webkit_uri_scheme_request_finish_error(request, error);
}

// The asset path (with its query) a request for the program's own origin names.
std::expected<std::string, std::string> asset_path(WebKitURISchemeRequest* request) {
  GErrorOwner error;
  g_autoptr(GUri) uri =
      g_uri_parse(webkit_uri_scheme_request_get_uri(request), G_URI_FLAGS_ENCODED, error.out());
  if (!uri) return std::unexpected(std::string(error.message()));
  const char* host = g_uri_get_host(uri);
  if (!host || std::string_view(host) != "localhost") {
    return std::unexpected(std::string("Only the program's own pages are served here."));
  }
  std::string path = g_uri_get_path(uri);
  if (const char* query = g_uri_get_query(uri)) path += std::string("?") + query;
  return path;
}

void serve_asset(WebKitURISchemeRequest* request, gpointer data) {
  auto* impl = static_cast<GtkShell::Impl*>(data);
  auto path = asset_path(request);
  if (!path) {
    finish_with_error(request, path.error().c_str());
    return;
  }
  config::AssetResponse answer = impl->context.assets->respond(*path);
  g_autoptr(GBytes) bytes = g_bytes_new(answer.body.data(), answer.body.size());
  auto stream = GObjectPtr<GInputStream>::adopt(g_memory_input_stream_new_from_bytes(bytes));
  auto response = GObjectPtr<WebKitURISchemeResponse>::adopt(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(answer.body.size())));
  webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(answer.status), nullptr);
  webkit_uri_scheme_response_set_content_type(response.get(), answer.content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : answer.headers) {
    soup_message_headers_append(headers, name.c_str(), value.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

// Ephemeral without a cache root; else data, cache and cookies under it.
GObjectPtr<WebKitNetworkSession> new_network_session(const std::filesystem::path& root_cache) {
  if (root_cache.empty()) {
    return GObjectPtr<WebKitNetworkSession>::adopt(webkit_network_session_new_ephemeral());
  }
  std::filesystem::path root = root_cache / "webview";
  auto session = GObjectPtr<WebKitNetworkSession>::adopt(
      webkit_network_session_new((root / "data").c_str(), (root / "cache").c_str()));
  webkit_cookie_manager_set_persistent_storage(
      webkit_network_session_get_cookie_manager(session.get()),
      (root / "data" / "cookies.sqlite").c_str(), WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  return session;
}

}  // namespace

void serve_pages(GtkShell::Impl& impl) {
  // The engine's default cache model stays: the document-viewer model saves nothing measurable
  // here, and drops each module the page preloads, which is then fetched a second time.
  impl.web_context = GObjectPtr<WebKitWebContext>::adopt(webkit_web_context_new());
  // The context goes before the rest of the shell, so the scheme's data outlives it.
  webkit_web_context_register_uri_scheme(impl.web_context.get(), kScheme, serve_asset, &impl,
                                         nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(impl.web_context.get());
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
  impl.session = new_network_session(impl.runtime.root_cache);
}

std::string GtkShell::Impl::page_uri(std::string_view url) const {
  if (url.find("://") != std::string_view::npos || url.starts_with("about:")) {
    return std::string(url);
  }
  std::string_view page = url;
  while (page.starts_with('/')) page.remove_prefix(1);
  return std::string(kOrigin) + "/" + std::string(page);
}

}  // namespace pelko::shell
