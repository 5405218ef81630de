#include <gio/gunixinputstream.h>
#include <libsoup/soup.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <string_view>

#include "lib/bridge/asset_path.hpp"
#include "shell/gtk/embedded_assets.hpp"
#include "shell/gtk/shell_impl.hpp"

// The two URL schemes: zent:// serves the UI compiled into the program, asset:// the
// files below the media folder.
namespace zent {
namespace {

using json = nlohmann::json;

void finish_with_status(WebKitURISchemeRequest* request, int status, const char* reason) {
    GInputStream* empty = g_memory_input_stream_new();
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(empty, 0);
    webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), reason);
    webkit_uri_scheme_response_set_content_type(response, "text/plain");
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(empty);
}

// A 200 with the stream as body. The header set replaces the content type given to the
// response, so it repeats it: without it, nosniff drops the style sheet.
void finish_ok(WebKitURISchemeRequest* request, GInputStream* stream, gint64 size, const char* content_type,
               const char* policy) {
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
    webkit_uri_scheme_response_set_content_type(response, content_type);
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", content_type);
    soup_message_headers_append(headers, "Content-Security-Policy", policy);
    soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
    webkit_uri_scheme_response_set_status(response, 200, "OK");
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
}

// A reply's long text, handed over without a copy; each is fetched once.
void finish_with_body(WebKitURISchemeRequest* request, std::shared_ptr<const std::string> body, const char* policy) {
    if (!body) {
        finish_with_status(request, 404, "Not Found");
        return;
    }
    // The stream holds its own share of the text until WebKit has read it.
    auto* share = new std::shared_ptr<const std::string>(std::move(body));
    GBytes* bytes = g_bytes_new_with_free_func(
        (*share)->data(), (*share)->size(),
        [](gpointer owned) { delete static_cast<std::shared_ptr<const std::string>*>(owned); }, share);
    const auto size = static_cast<gint64>(g_bytes_get_size(bytes));
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    g_bytes_unref(bytes);
    finish_ok(request, stream, size, "text/plain; charset=utf-8", policy);
}

void on_app_scheme(WebKitURISchemeRequest* request, gpointer data) {
    auto* self = static_cast<GtkShell::Impl*>(data);
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    if (!self->is_own_origin(uri)) {
        finish_with_status(request, 404, "Not Found");
        return;
    }
    std::string path = webkit_uri_scheme_request_get_path(request);
    if (path.starts_with(ReplyBodies::kPath)) {
        finish_with_body(request, self->reply_bodies->take(std::string_view(path).substr(ReplyBodies::kPath.size())),
                         self->config.content_security_policy.c_str());
        return;
    }
    if (path.empty() || path == "/") path = "/index.html";
    const EmbeddedAsset* asset = find_embedded_asset(std::string_view(path).substr(1));
    if (!asset) {
        finish_with_status(request, 404, "Not Found");
        return;
    }
    GInputStream* stream = g_memory_input_stream_new_from_data(asset->data, static_cast<gssize>(asset->size), nullptr);
    finish_ok(request, stream, static_cast<gint64>(asset->size), ui_content_type(path).c_str(),
              self->config.content_security_policy.c_str());
}

void on_asset_scheme(WebKitURISchemeRequest* request, gpointer data) {
    auto* self = static_cast<GtkShell::Impl*>(data);
    AssetAnswer answer = serve_asset(webkit_uri_scheme_request_get_uri(request),
                                     webkit_uri_scheme_request_get_path(request), self->media_dir);
    if (answer.status != 200) {
        finish_with_status(request, 403, "Forbidden");
        return;
    }
    GInputStream* stream = g_unix_input_stream_new(answer.file.fd, TRUE);
    // Script in an SVG or HTML file under media/ must never reach the bridge.
    finish_ok(request, stream, answer.file.size, answer.content_type.c_str(), "sandbox");
}

}  // namespace

void GtkShell::Impl::register_schemes() {
    webkit_web_context_register_uri_scheme(context, "zent", on_app_scheme, this, nullptr);
    webkit_web_context_register_uri_scheme(context, "asset", on_asset_scheme, this, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, "zent");
}

// The status asset:// gives a URL, for tests run with --automation: the page itself
// cannot read it (fetch to asset: is outside the policy, images hide the status).
json GtkShell::Impl::test_asset(const std::string& url) const {
    gchar* path = nullptr;
    if (!g_uri_split(url.c_str(), G_URI_FLAGS_ENCODED, nullptr, nullptr, nullptr, nullptr, &path, nullptr, nullptr,
                     nullptr))
        return json{{"status", 403}};
    AssetAnswer answer = serve_asset(url, path ? path : "", media_dir);
    g_free(path);
    json out{{"status", answer.status}};
    if (answer.status == 200) {
        out["contentType"] = answer.content_type;
        out["size"] = answer.file.size;
        ::close(answer.file.fd);
    }
    return out;
}

json GtkShell::probe_asset(const std::string& url) { return impl_->test_asset(url); }

}  // namespace zent
