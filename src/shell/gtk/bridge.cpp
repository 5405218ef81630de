#include <jsc/jsc.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "shell/gtk/bridge_script.hpp"
#include "shell/gtk/js_value.hpp"
#include "shell/gtk/shell_impl.hpp"

// The bridge's transport: calls from the page arrive as script messages with a reply,
// are read into a BridgeCall and routed; events go back as evaluated script.
namespace zent {
namespace {

constexpr const char* kHandlerName = "zent";
using json = nlohmann::json;

std::string dump(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

std::string dump(const nlohmann::ordered_json& value) {
    return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// ZENT_TRACE_BRIDGE=1: main-thread time per call and per reply on stderr (benchmark).
bool trace_bridge() {
    static const bool on = g_getenv("ZENT_TRACE_BRIDGE") != nullptr;
    return on;
}

// The property's text; none when it is missing or not a string.
std::optional<std::string> string_property(JSCValue* object, const char* name) {
    JSCValue* value = jsc_value_object_get_property(object, name);
    std::optional<std::string> out;
    if (jsc_value_is_string(value)) {
        gchar* text = jsc_value_to_string(value);
        out = text;
        g_free(text);
    }
    g_object_unref(value);
    return out;
}

// Counted up as a call arrives and down as its reply is handed to the page; both on the
// main thread. Closing waits for it to reach zero.
int unanswered = 0;

// One pending reply to the page. Whoever drops the last reference without answering
// (a handler that lost its reply) still settles the page's promise, so no call hangs.
class ReplySink {
public:
    ReplySink(WebKitScriptMessageReply* reply, JSCContext* context, std::shared_ptr<ReplyBodies> bodies,
              std::string body_base)
        : reply_(webkit_script_message_reply_ref(reply)),
          context_(JSC_CONTEXT(g_object_ref(context))),
          bodies_(std::move(bodies)),
          body_base_(std::move(body_base)) {
        ++unanswered;
    }

    ~ReplySink() {
        if (!answered_.exchange(true))
            post(false, Kind::Text, "The command ended without a reply", {}, ErrorCode::Failed);
    }

    // Any thread. Serialises off the main thread; the main thread only wraps the text.
    void answer(Reply reply) {
        if (answered_.exchange(true)) return;
        if (!reply.ok) {
            post(false, Kind::Text, reply.value.is_string() ? reply.value.get<std::string>() : dump(reply.value), {},
                 reply.code);
            return;
        }
        nlohmann::ordered_json bodies;
        if (reply.shared_text && !is_long(*reply.shared_text)) inline_shared_text(reply);
        if (reply.shared_text) {
            std::string url = body_base_ + bodies_->add(std::move(reply.shared_text));
            if (reply.shared_field.empty()) {
                post(true, Kind::Body, std::move(url), {});
                return;
            }
            bodies[reply.shared_field] = std::move(url);
        }
        if (reply.value.is_string()) {
            std::string& text = reply.value.get_ref<std::string&>();
            if (is_long(text)) {
                post(true, Kind::Body, body_url(std::move(text)), {});
            } else {
                post(true, Kind::Text, std::move(text), {});
            }
            return;
        }
        // A record's long texts are fetched apart; their fields stay in place as null, so
        // the record keeps its order.
        if (reply.value.is_object()) {
            for (auto& [key, field] : reply.value.items()) {
                if (!field.is_string() || !is_long(field.get_ref<const std::string&>())) continue;
                bodies[key] = body_url(std::move(field.get_ref<std::string&>()));
                field = nullptr;
            }
        }
        post(true, Kind::Json, dump(reply.value), bodies.is_null() ? std::string() : dump(bodies));
    }

private:
    // How the reply's text reaches the page: as the value, as a record's JSON text, or as
    // the address of a body to fetch.
    enum class Kind { Text, Json, Body };

    bool is_long(const std::string& text) const { return !body_base_.empty() && text.size() >= ReplyBodies::kMinBytes; }

    std::string body_url(std::string text) {
        return body_base_ + bodies_->add(std::make_shared<const std::string>(std::move(text)));
    }

    // A failure carries its code beside its text; the page's invoke still rejects with the text.
    void post(bool ok, Kind kind, std::string text, std::string bodies, ErrorCode code = ErrorCode::Failed) {
        WebKitScriptMessageReply* reply = std::exchange(reply_, nullptr);
        JSCContext* context = std::exchange(context_, nullptr);
        if (!reply) return;
        on_main_thread([reply, context, ok, kind, text = std::move(text), bodies = std::move(bodies), code]() {
            gint64 started = trace_bridge() ? g_get_monotonic_time() : 0;
            JSCValue* result = jsc_value_new_object(context, nullptr, nullptr);
            const auto set_string = [&](const char* name, const std::string& value_text) {
                GBytes* bytes = g_bytes_new_static(value_text.data(), value_text.size());
                JSCValue* value = jsc_value_new_string_from_bytes(context, bytes);
                g_bytes_unref(bytes);
                jsc_value_object_set_property(result, name, value);
                g_object_unref(value);
            };
            JSCValue* flag = jsc_value_new_boolean(context, ok);
            jsc_value_object_set_property(result, "ok", flag);
            g_object_unref(flag);
            // A record travels as its JSON text and is parsed in the page: WebKit carries
            // an object across processes as a dictionary, which loses the key order.
            set_string(!ok ? "error" : kind == Kind::Json ? "json" : kind == Kind::Body ? "body" : "value", text);
            if (!bodies.empty()) set_string("bodies", bodies);
            if (!ok) set_string("code", std::string(error_code_name(code)));
            webkit_script_message_reply_return_value(reply, result);
            g_object_unref(result);
            webkit_script_message_reply_unref(reply);
            --unanswered;
            g_object_unref(context);
            if (started)
                std::fprintf(stderr, "zent-trace bridge-reply %zu %lld\n", text.size(),
                             static_cast<long long>(g_get_monotonic_time() - started));
        });
    }

    WebKitScriptMessageReply* reply_;
    JSCContext* context_;
    std::shared_ptr<ReplyBodies> bodies_;
    std::string body_base_;
    std::atomic<bool> answered_{false};
};

// Returns the command's name, for the trace.
std::string read_and_route(GtkShell::Impl& shell, JSCValue* message, WebKitScriptMessageReply* reply) {
    auto sink =
        std::make_shared<ReplySink>(reply, jsc_value_get_context(message), shell.reply_bodies, shell.reply_body_base);
    ReplyFn answer = [sink](Reply r) { sink->answer(std::move(r)); };

    BridgeCall call;
    if (jsc_value_is_object(message)) call.token = string_property(message, "t");
    if (const char* uri = webkit_web_view_get_uri(shell.view)) call.page_uri = uri;
    if (call.token == shell.token && shell.is_own_origin(call.page_uri.c_str())) {
        // Both read whole: a name with a NUL in it is no command's name, and text is never
        // cut short at a lone surrogate.
        JSCValue* cmd_value = jsc_value_object_get_property(message, "cmd");
        Result<std::string> cmd = jsc_value_is_string(cmd_value) ? string_from_js(cmd_value, "cmd") : std::string();
        g_object_unref(cmd_value);
        JSCValue* args_value = jsc_value_object_get_property(message, "args");
        Result<json> converted = json_from_js(args_value, "args");
        g_object_unref(args_value);
        if (!cmd || !converted) {
            answer(failure(!cmd ? cmd.failure() : converted.failure()));
            return {};
        }
        call.name = std::move(cmd.value());
        call.args = std::move(converted.value());
    }
    std::string name = call.name;
    shell.router->route(std::move(call), std::move(answer));
    return name;
}

void handle_message(GtkShell::Impl& shell, JSCValue* message, WebKitScriptMessageReply* reply) {
    gint64 started = trace_bridge() ? g_get_monotonic_time() : 0;
    std::string cmd = read_and_route(shell, message, reply);
    if (started)
        std::fprintf(stderr, "zent-trace bridge-call %s %lld\n", cmd.c_str(),
                     static_cast<long long>(g_get_monotonic_time() - started));
}

}  // namespace

int unanswered_calls() { return unanswered; }

void on_main_thread(std::function<void()> fn) {
    auto* heap = new std::function<void()>(std::move(fn));
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        heap, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

void GtkShell::Impl::connect_bridge(WebKitUserContentManager* content) {
    webkit_user_content_manager_register_script_message_handler_with_reply(content, kHandlerName, nullptr);
    g_signal_connect(content, (std::string("script-message-with-reply-received::") + kHandlerName).c_str(),
                     G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                                    gpointer data) -> gboolean {
                         handle_message(*static_cast<Impl*>(data), message, reply);
                         return TRUE;
                     }),
                     this);
    WebKitUserScript* script =
        webkit_user_script_new(bridge_script(kHandlerName, token).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
}

void GtkShell::Impl::emit_event(const std::string& event, const json& payload) {
    std::string script = "window.__ZENT__&&window.__ZENT__._emit(" + dump(json(event)) + "," + dump(payload) + ")";
    on_main_thread([this, script = std::move(script)]() {
        if (!view) return;
        webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                            nullptr, nullptr, nullptr);
    });
}

}  // namespace zent
