/*
 * Serves the embedded web files to WebKit under the custom scheme. register_asset_scheme hands
 * serve a heap-held shared pointer to the context, which WebKit's destroy callback frees, and
 * registers the scheme with the web context's security manager. serve maps each request URI to an
 * asset path and decompresses the asset. HTML pages get a policy from serve_page, while other
 * files get the configured policy through compose_policy. The answer carries the bytes, a content
 * type chosen by extension, and no-store caching.
 */
#include "runtime/gtk/asset_scheme.hpp"

#include <string>
#include <string_view>

#include "runtime/gtk/gtk_app.hpp"
#include "runtime/page_policy.hpp"

namespace uvo::runtime::gtk {
namespace {

const char* content_type_of(std::string_view path) {
  struct Entry {
    std::string_view extension;
    const char* type;
  };
  // Matched by suffix in this order and case-sensitively, so "A.HTML" is served as
  // application/octet-stream.
  static constexpr Entry kTypes[] = {
      {".html", "text/html"},        {".js", "text/javascript"}, {".css", "text/css"},
      {".json", "application/json"}, {".png", "image/png"},      {".svg", "image/svg+xml"},
      {".ico", "image/x-icon"},      {".mp3", "audio/mpeg"},     {".webp", "image/webp"},
      {".woff2", "font/woff2"},
  };
  for (const auto& entry : kTypes) {
    if (path.size() >= entry.extension.size() &&
        path.substr(path.size() - entry.extension.size()) == entry.extension) {
      return entry.type;
    }
  }
  return "application/octet-stream";
}

void finish_not_found(WebKitURISchemeRequest* request, const std::string& uri) {
  GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no asset at %s", uri.c_str());
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

void serve(WebKitURISchemeRequest* request, gpointer data) {
  const auto& context = **static_cast<std::shared_ptr<const AppContext>*>(data);
  const std::string uri = webkit_uri_scheme_request_get_uri(request);
  // Requiring the trailing slash keeps a longer host that merely starts with the origin from
  // matching.
  const std::string origin = std::string(kOrigin) + "/";
  if (uri.rfind(origin, 0) != 0) {
    finish_not_found(request, uri);
    return;
  }
  // Cutting at the first ? or # drops the query and the fragment, and the bare root maps to
  // /index.html.
  std::string path = uri.substr(origin.size() - 1);  // keeps the leading "/"
  path = path.substr(0, path.find_first_of("?#"));
  if (path == "/") path = "/index.html";
  // Percent escapes are decoded after the root mapping, and a failed decode is answered as not
  // found.
  char* unescaped = g_uri_unescape_string(path.c_str(), nullptr);
  if (!unescaped) {
    finish_not_found(request, uri);
    return;
  }
  path = unescaped;
  g_free(unescaped);

  auto bytes = context.assets.get(path);
  if (!bytes) {
    finish_not_found(request, uri);
    return;
  }
  const char* type = content_type_of(path);
  std::string policy;
  // Only HTML gets a per-page policy, built from the configured policy, the page's script hashes
  // and secure_random_u64.
  if (std::string_view(type) == "text/html") {
    auto page = serve_page(std::move(*bytes), context.config.content_security_policy,
                           context.assets.script_hashes(path), secure_random_u64);
    bytes = std::move(page.body);
    policy = std::move(page.policy);
  } else {
    policy = compose_policy(context.config.content_security_policy, {}, {});
  }

  // The string is moved to the heap so that GBytes can point into it without a copy; the free
  // function deletes it when the last reference goes.
  auto* body = new std::string(std::move(*bytes));
  GBytes* content = g_bytes_new_with_free_func(
      body->data(), body->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(content);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(content)));
  // The memory stream holds its own reference to the bytes, so this one can be dropped.
  g_bytes_unref(content);
  // Text types get a UTF-8 charset, e.g. "text/css; charset=utf-8", while images, fonts and audio
  // keep the bare type.
  webkit_uri_scheme_response_set_content_type(
      response, std::string(type)
                    .append(std::string_view(type).rfind("text/", 0) == 0 ? "; charset=utf-8" : "")
                    .c_str());
  webkit_uri_scheme_response_set_status(response, 200, nullptr);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Security-Policy", policy.c_str());
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  // The local references to the response and the stream are released once the request has been
  // finished.
  g_object_unref(response);
  g_object_unref(stream);
}

}  // namespace

void register_asset_scheme(WebKitWebContext* web_context,
                           std::shared_ptr<const AppContext> context) {
  // The holder keeps the context alive for as long as WebKit keeps the scheme, and the destroy
  // notify deletes it.
  auto* holder = new std::shared_ptr<const AppContext>(std::move(context));
  webkit_web_context_register_uri_scheme(web_context, kScheme, serve, holder, [](gpointer p) {
    delete static_cast<std::shared_ptr<const AppContext>*>(p);
  });
  webkit_security_manager_register_uri_scheme_as_secure(
      webkit_web_context_get_security_manager(web_context), kScheme);
}

}  // namespace uvo::runtime::gtk
