/*
 * Walks a JavaScriptCore value recursively and builds the matching JSON. One path string is shared
 * by the whole walk: each step appends its key or index and cuts it off again afterwards, so an
 * error names the exact spot, such as "content.items[2]". The first failure stops the walk and is
 * returned in place of a partial value.
 */
#include "shell/gtk/js_value.hpp"

#include <cmath>
#include <cstdint>
#include <optional>

#include "lib/text/utf8.hpp"

namespace zent {
namespace {

using json = nlohmann::json;

// Bounds the recursion, and so the stack. The outermost container has depth 0, so 100 nested
// arrays pass and the 101st is refused; an object that contains itself ends here too.
constexpr int kMaxDepth = 100;

double number_property(JSCValue* object, const char* name) {
    JSCValue* value = jsc_value_object_get_property(object, name);
    const double number = jsc_value_to_double(value);
    g_object_unref(value);
    return number;
}

// `where` is the path of `value`, and it is back at that length when the call returns. Plain
// values are handled before the depth check, so they may sit inside the deepest container allowed.
Result<json> convert(JSCValue* value, std::string& where, int depth) {
    if (jsc_value_is_string(value)) {
        Result<std::string> text = string_from_js(value, where);
        if (!text) return text.failure();
        return json(std::move(text.value()));
    }
    if (jsc_value_is_boolean(value)) return json(static_cast<bool>(jsc_value_to_boolean(value)));
    if (jsc_value_is_number(value)) {
        const double d = jsc_value_to_double(value);
        // JSON has no form for NaN or the infinities.
        if (!std::isfinite(d)) return json(nullptr);
        // Whole numbers below 9.0e15 lie under 2^53, where a double is exact, so 3.0 becomes the
        // integer 3; 2.5 and larger numbers stay doubles.
        if (d == std::trunc(d) && std::fabs(d) < 9.0e15) return json(static_cast<std::int64_t>(d));
        return json(d);
    }
    if (!jsc_value_is_object(value)) return json(nullptr);  // null, undefined
    if (depth >= kMaxDepth)
        return Error{where + " is nested more than " + std::to_string(kMaxDepth) + " levels deep",
                     ErrorCode::InvalidArgs};

    gchar** names = jsc_value_object_enumerate_properties(value);
    const std::size_t base = where.size();
    json out;
    std::optional<Error> failed;
    if (jsc_value_is_array(value)) {
        // Holes are not enumerated: an array holding fewer items than its length is refused
        // before ten million holes are visited one by one.
        const double length = number_property(value, "length");
        const guint present = names ? g_strv_length(names) : 0;
        // [1,,3] has length 3 but two enumerated indexes, so it is refused; an empty array has 0
        // of each and passes.
        if (length > present) {
            failed = Error{where + " is a sparse array", ErrorCode::InvalidArgs};
        } else {
            out = json::array();
            for (guint i = 0; i < static_cast<guint>(length) && !failed; ++i) {
                JSCValue* item = jsc_value_object_get_property_at_index(value, i);
                where += "[" + std::to_string(i) + "]";
                Result<json> converted = convert(item, where, depth + 1);
                where.resize(base);
                g_object_unref(item);
                if (converted) {
                    out.push_back(std::move(converted.value()));
                } else {
                    failed = converted.failure();
                }
            }
        }
    } else {
        out = json::object();
        for (gchar** name = names; name && *name && !failed; ++name) {
            JSCValue* item = jsc_value_object_get_property(value, *name);
            // A member that is undefined is dropped, whereas in an array it becomes null, so that
            // later items keep their index.
            if (!jsc_value_is_undefined(item)) {
                if (!where.empty()) where += '.';
                where += *name;
                Result<json> converted = convert(item, where, depth + 1);
                where.resize(base);
                if (converted) {
                    out[*name] = std::move(converted.value());
                } else {
                    failed = converted.failure();
                }
            }
            g_object_unref(item);
        }
    }
    g_strfreev(names);
    if (failed) return *failed;
    return out;
}

}  // namespace

// Finds a cut by counting: "ab", a lone surrogate and "c" have length 4 in the page, but the
// converted text counts 2 units, so the error gives offset 2. A valid surrogate pair counts as 2
// on both sides.
Result<std::string> string_from_js(JSCValue* value, std::string_view where) {
    GBytes* bytes = jsc_value_to_string_as_bytes(value);
    gsize size = 0;
    const char* data = bytes ? static_cast<const char*>(g_bytes_get_data(bytes, &size)) : nullptr;
    std::string text(data ? data : "", data ? size : 0);
    if (bytes) g_bytes_unref(bytes);
    // The conversion stops at the first lone surrogate; the string's own length tells.
    const std::uint64_t converted = utf16_length(text);
    if (static_cast<double>(converted) != number_property(value, "length"))
        return Error{
            std::string(where) + " is not valid Unicode: lone surrogate at UTF-16 offset " + std::to_string(converted),
            ErrorCode::InvalidArgs};
    return text;
}

// For an object the path starts empty and `where` goes unused; for anything else it starts as
// `where`, giving paths such as "items[0]" for an argument named "items".
Result<json> json_from_js(JSCValue* value, std::string_view where) {
    std::string path;
    // Top-level members are named by their keys alone ("content"), as the page passed them.
    if (jsc_value_is_object(value) && !jsc_value_is_array(value)) return convert(value, path, 0);
    path = where;
    return convert(value, path, 0);
}

}  // namespace zent
