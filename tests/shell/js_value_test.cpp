// Values made by the real JavaScriptCore, converted as the bridge converts the page's
// arguments: byte for byte, or refused with the argument's name.
#include "shell/gtk/js_value.hpp"

#include <optional>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace zent {
namespace {

using json = nlohmann::json;

class JsValues : public ::testing::Test {
protected:
    ~JsValues() override { g_object_unref(context); }
    // The value of a script; the caller unrefs it.
    JSCValue* eval(const std::string& code) { return jsc_context_evaluate(context, code.c_str(), -1); }
    JSCContext* context = jsc_context_new();
};

TEST_F(JsValues, strings_convert_byte_for_byte_or_name_the_first_lone_surrogate) {
    struct Case {
        const char* script;
        std::optional<std::string> bytes;  // none: refused with `error`
        std::string error;
    } cases[] = {
        {"'plain'", "plain", ""},
        {"''", "", ""},
        {"'caf\\u00e9 \\u{1F600}'", "caf\xC3\xA9 \xF0\x9F\x98\x80", ""},
        {"'a\\u0000b\\r\\n'", std::string("a\0b\r\n", 5), ""},
        {"'x'.repeat(100000) + '\\u{1F600}'", std::string(100000, 'x') + "\xF0\x9F\x98\x80", ""},
        {"'new\\uD800tail'", std::nullopt, "content is not valid Unicode: lone surrogate at UTF-16 offset 3"},
        {"'\\uDC00'", std::nullopt, "content is not valid Unicode: lone surrogate at UTF-16 offset 0"},
        {"'\\u{1F600}\\uD83D'", std::nullopt, "content is not valid Unicode: lone surrogate at UTF-16 offset 2"},
        {"'\\uDE00\\uD83D'", std::nullopt, "content is not valid Unicode: lone surrogate at UTF-16 offset 0"},
        {"'\\u00e9'.repeat(70) + '\\uDFFF'", std::nullopt,
         "content is not valid Unicode: lone surrogate at UTF-16 offset 70"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        JSCValue* value = eval(c.script);
        Result<std::string> converted = string_from_js(value, "content");
        g_object_unref(value);
        if (c.bytes) {
            ASSERT_TRUE(converted) << converted.error();
            EXPECT_TRUE(converted.value() == *c.bytes);
        } else {
            ASSERT_FALSE(converted);
            EXPECT_EQ(converted.error(), c.error);
        }
    }
}

TEST_F(JsValues, arguments_convert_whole_or_are_refused_with_the_argument_path) {
    struct Case {
        const char* script;
        std::optional<json> value;
        std::string error;
    } cases[] = {
        {"({filename: 'notes.txt', n: 3, f: 1.5, yes: true, none: null, gone: undefined, list: [1, 'a', [null]]})",
         json{{"filename", "notes.txt"},
              {"n", 3},
              {"f", 1.5},
              {"yes", true},
              {"none", nullptr},
              {"list", json::array({1, "a", json::array({nullptr})})}},
         ""},
        {"({menuItems: [{id: 'x', title: 'T\\uD800'}]})", std::nullopt,
         "menuItems[0].title is not valid Unicode: lone surrogate at UTF-16 offset 1"},
        {"({list: (() => { const a = []; a[1e7 - 1] = 1; return a; })()})", std::nullopt, "list is a sparse array"},
        {"({list: (() => { const a = []; a.length = 1e7; return a; })()})", std::nullopt, "list is a sparse array"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        JSCValue* value = eval(c.script);
        Result<json> converted = json_from_js(value, "args");
        g_object_unref(value);
        if (c.value) {
            ASSERT_TRUE(converted) << converted.error();
            EXPECT_EQ(converted.value(), *c.value);
        } else {
            ASSERT_FALSE(converted);
            EXPECT_EQ(converted.error(), c.error);
        }
    }
}

TEST_F(JsValues, deep_nesting_is_refused_rather_than_followed) {
    JSCValue* value = eval("(() => { let v = {}; for (let i = 0; i < 30000; i++) v = {v}; return v; })()");
    Result<json> converted = json_from_js(value, "args");
    g_object_unref(value);
    ASSERT_FALSE(converted);
    EXPECT_THAT(converted.error(), ::testing::EndsWith("v.v is nested more than 100 levels deep"));
}

}  // namespace
}  // namespace zent
