/*
 * Turns the page's JSON object into typed argument structs. Each from_json overload pulls its keys
 * through the take_ helpers, which look a key up, check its type and throw ArgumentError at the
 * first bad one, so later keys are then never looked at. Long texts are moved out of the object,
 * which leaves their keys in place but their values spent: take each key once, and don't read the
 * object for its texts after decoding. Where a command accepts a whole text or a list of changes,
 * the keys present choose the form.
 */
#include "lib/bridge/arguments.hpp"

#include <algorithm>
#include <exception>
#include <utility>

#include "lib/bridge/builtins.hpp"

namespace zent {

using json = nlohmann::json;

namespace {

// The reference from get_ref is what makes the move reach into the object. The key stays behind
// with a moved-from string, so a second take of it would pass both checks and return whatever the
// move left.
std::string take_string(json& args, const char* key) {
    const auto found = args.find(key);
    if (found == args.end()) throw ArgumentError{key, "missing required key"};
    if (!found->is_string()) throw ArgumentError{key, std::string("expected a string, found ") + type_name(*found)};
    return std::move(found->get_ref<std::string&>());
}

// Absent and null both mean "not given".
std::optional<std::string> take_optional_string(json& args, const char* key) {
    // Null has to be sorted out here, because take_string would refuse it as "found null". A value
    // of any other wrong type still goes through and gets that error.
    if (const auto found = args.find(key); found != args.end() && !found->is_null()) return take_string(args, key);
    return std::nullopt;
}

// Absent and null both mean "not given".
std::optional<bool> take_optional_bool(json& args, const char* key) {
    const auto found = args.find(key);
    if (found == args.end() || found->is_null()) return std::nullopt;
    if (!found->is_boolean()) throw ArgumentError{key, std::string("expected a boolean, found ") + type_name(*found)};
    return found->get<bool>();
}

// Absent and null both mean "not given".
std::optional<std::uint64_t> take_optional_count(json& args, const char* key) {
    const auto found = args.find(key);
    if (found == args.end() || found->is_null()) return std::nullopt;
    // The unsigned test comes first because a count above the signed 64-bit maximum, such as
    // 9223372036854775808, would turn negative in the signed test below and be refused.
    if (found->is_number_unsigned()) return found->get<std::uint64_t>();
    if (found->is_number_integer() && found->get<std::int64_t>() >= 0) return found->get<std::uint64_t>();
    // Numbers that get here are negative or stored as floating point: -1, 2.5 and also 3.0. They
    // have a message of their own, since "found a number" would not tell the page what is wrong.
    if (found->is_number()) throw ArgumentError{key, "expected a whole, non-negative number"};
    throw ArgumentError{key, std::string("expected a whole, non-negative number, found ") + type_name(*found)};
}

// Absent and null both mean "not given".
std::optional<FileIdentity> take_optional_identity(json& args, const char* key) {
    const auto found = args.find(key);
    if (found == args.end() || found->is_null()) return std::nullopt;
    if (!found->is_string()) throw ArgumentError{key, std::string("expected a string, found ") + type_name(*found)};
    // The text is only read here, not moved out. One that does not parse is an error rather than
    // "not given", so a garbled identity can't pass for a save without one.
    std::optional<FileIdentity> identity = FileIdentity::parse(found->get_ref<const std::string&>());
    if (!identity) throw ArgumentError{key, "expected a file identity as read_file gives it"};
    return identity;
}

// Unlike the counts, this accepts negative numbers, and it refuses null as well as a missing key.
// The test is on how the number is stored, so 2.0 is refused although its value is whole.
std::int64_t take_integer(json& args, const char* key) {
    const auto found = args.find(key);
    if (found == args.end()) throw ArgumentError{key, "missing required key"};
    if (!found->is_number_integer())
        throw ArgumentError{key, std::string("expected a whole number, found ") + type_name(*found)};
    return found->get<std::int64_t>();
}

// Takes the array element itself; the key serves only to name the whole list in the error.
std::uint64_t take_offset(const json& value, const char* key) {
    if (!value.is_number_unsigned() && !(value.is_number_integer() && value.get<std::int64_t>() >= 0))
        throw ArgumentError{key, "expected [from, to, text] with whole, non-negative offsets"};
    return value.get<std::uint64_t>();
}

std::vector<TextChange> take_changes(json& args, const char* key) {
    const auto found = args.find(key);
    if (found == args.end()) throw ArgumentError{key, "missing required key"};
    if (!found->is_array()) throw ArgumentError{key, std::string("expected an array, found ") + type_name(*found)};
    std::vector<TextChange> changes;
    changes.reserve(found->size());
    for (json& item : *found) {
        // The order of these tests matters: indexing a non-array throws the JSON library's own
        // error, and indexing past the end of a mutable array makes it grow. Only an item known to
        // have three elements is safe to index.
        if (!item.is_array() || item.size() != 3 || !item[2].is_string())
            throw ArgumentError{key, "expected [from, to, text] with whole, non-negative offsets"};
        // Braces evaluate from left to right, so both offsets are checked before the text is moved
        // out: [3, 5, "ab"] becomes a change with 3, 5 and "ab".
        changes.push_back(
            {take_offset(item[0], key), take_offset(item[1], key), std::move(item[2].get_ref<std::string&>())});
    }
    return changes;
}

}  // namespace

const char* type_name(const json& value) {
    switch (value.type()) {
        case json::value_t::null: return "null";
        case json::value_t::boolean: return "a boolean";
        case json::value_t::string: return "a string";
        case json::value_t::array: return "an array";
        case json::value_t::object: return "an object";
        case json::value_t::discarded: return "nothing";
        // Signed, unsigned and floating-point values are separate types in the library but one
        // kind to the page.
        default: return "a number";
    }
}

void from_json(json& j, PathArgs& args) { args.path = take_string(j, "path"); }

void from_json(json& j, FilenameArgs& args) { args.filename = take_string(j, "filename"); }

void from_json(json& j, ReadFileArgs& args) {
    args.filename = take_string(j, "filename");
    args.revision = take_optional_string(j, "revision");
    args.with_identity = take_optional_bool(j, "withIdentity").value_or(false);
}

void from_json(json& j, WriteFileArgs& args) {
    args.filename = take_string(j, "filename");
    args.content = take_string(j, "content");
    args.identity = take_optional_identity(j, "identity");
}

void from_json(json& j, UpdateFileArgs& args) {
    args.filename = take_string(j, "filename");
    args.revision = take_optional_string(j, "revision");
    args.identity = take_optional_identity(j, "identity");
    // The whole text, as always; `changes` counts only when `content` is absent.
    if (j.contains("content") || !j.contains("changes")) {
        // Also reached when neither form is given, so the error then names "content". A null
        // "content" counts as present and is refused here, even with "changes" beside it.
        args.content = take_string(j, "content");
        return;
    }
    // Required in this form, because the offsets in the changes mean nothing without the text they
    // count in. The unset content tells the command which form came.
    args.base = take_string(j, "base");
    args.changes = take_changes(j, "changes");
}

void from_json(json& j, MergeFileArgs& args) {
    args.filename = take_string(j, "filename");
    args.revision = take_optional_string(j, "revision");
    args.merge_base = take_optional_string(j, "mergeBase");
    if (j.contains("ours") || !j.contains("changes")) {
        args.ours = take_string(j, "ours");
        // Optional beside a whole text, which can stand without it, but required below, where the
        // changes are counted against it.
        args.base = take_optional_string(j, "base");
        return;
    }
    args.base = take_string(j, "base");
    args.changes = take_changes(j, "changes");
}

void from_json(json& j, MergeConflictCopyArgs& args) {
    args.filename = take_string(j, "filename");
    args.copy = take_string(j, "copy");
    args.force = take_optional_bool(j, "force").value_or(false);
    // With "ours" present, "base" and "changes" are not read at all, so bad values in them go
    // unreported.
    if (j.contains("ours") || !j.contains("changes")) {
        args.ours = take_string(j, "ours");
        return;
    }
    args.base = take_string(j, "base");
    args.changes = take_changes(j, "changes");
}

void from_json(json& j, RemoveConflictCopyArgs& args) {
    args.filename = take_string(j, "filename");
    args.copy = take_string(j, "copy");
    // Builds a required identity from the optional helper, so null is reported as missing, just
    // like an absent key.
    const auto required = [&j](const char* key) {
        std::optional<FileIdentity> found = take_optional_identity(j, key);
        if (!found) throw ArgumentError{key, "missing required key"};
        return *found;
    };
    args.merged = required("identity");
    args.note = required("note");
}

void from_json(json& j, SearchArgs& args) {
    args.filename = take_string(j, "filename");
    args.query = take_string(j, "query");
    args.case_sensitive = take_optional_bool(j, "caseSensitive").value_or(false);
    // Both stay optional instead of defaulting to 0, so that the command can still see whether
    // paging was asked for. The generation is not read from the page and keeps its 0 here.
    args.offset = take_optional_count(j, "offset");
    args.limit = take_optional_count(j, "limit");
}

void from_json(json& j, ListPagesArgs& args) {
    args.filename = take_string(j, "filename");
    args.offset = take_optional_count(j, "offset").value_or(0);
    args.limit = take_optional_count(j, "limit");
    args.kind = take_optional_string(j, "kind");
    args.columns = take_optional_bool(j, "columns").value_or(false);
    // Checked after all keys are taken, so a "columns" of the wrong type is reported before an
    // unknown kind. The comparison is exact: "Page" and "" are refused.
    if (args.kind && *args.kind != "page" && *args.kind != "entry")
        throw ArgumentError{"kind", "expected \"page\" or \"entry\""};
}

void from_json(json& j, ContentArgs& args) { args.content = take_string(j, "content"); }

void from_json(json& j, VersionArgs& args) {
    args.filename = take_string(j, "filename");
    args.id = take_integer(j, "id");
}

void from_json(json& j, VersionChangesArgs& args) {
    args.filename = take_string(j, "filename");
    args.id = take_integer(j, "id");
    args.base = take_string(j, "base");
}

void from_json(json& j, MenuItemsArgs& args) {
    const char* key = "menuItems";
    const auto found = j.find(key);
    if (found == j.end()) throw ArgumentError{key, "missing required key"};
    if (!found->is_array()) throw ArgumentError{key, std::string("expected an array, found ") + type_name(*found)};
    args.items.reserve(found->size());
    for (std::size_t index = 0; index < found->size(); ++index) {
        try {
            args.items.push_back((*found)[index].get<MenuItemConfig>());
        } catch (const std::exception& error) {
            // Adds the position, counted from 0, so a failure in the third item reads "item 2:
            // ...". ArgumentError does not derive from std::exception, so one thrown inside the
            // loop would pass this handler unchanged.
            throw ArgumentError{key, "item " + std::to_string(index) + ": " + error.what()};
        }
    }
}

void from_json(json& j, JoinArgs& args) {
    const auto parts = j.find("parts");
    // Every element is checked first, so the conversion below can't throw the library's own type
    // error. An empty array passes and gives no parts.
    if (parts == j.end() || !parts->is_array() ||
        !std::all_of(parts->begin(), parts->end(), [](const json& part) { return part.is_string(); }))
        throw ArgumentError{"parts", "expected an array of strings"};
    args.parts = parts->get<std::vector<std::string>>();
}

void from_json(json& j, UrlArgs& args) {
    const auto url = j.find("url");
    if (url == j.end() || !url->is_string()) throw ArgumentError{"url", "expected a string"};
    args.url = url->get<std::string>();
}

void from_json(json& j, RevealArgs& args) {
    const auto path = j.find("path");
    // The string test must come before get_ref, which throws on any other type. An empty path
    // fails as not absolute.
    if (path == j.end() || !path->is_string() || !is_absolute_path(path->get_ref<const std::string&>()))
        throw ArgumentError{"path", "expected an absolute path"};
    args.path = path->get<std::string>();
}

void from_json(json& j, SettingsArgs& args) {
    const auto found = j.find("changes");
    if (found == j.end()) throw ArgumentError{"changes", "missing required key"};
    if (!found->is_object())
        throw ArgumentError{"changes", std::string("expected an object, found ") + type_name(*found)};
    // Moves the whole object out, leaving null under the key. Names and values inside it are not
    // checked here, and an empty object passes.
    args.changes = std::move(*found);
}

void from_json(json& j, FontArgs& args) { args.current = take_optional_string(j, "current").value_or(""); }

// Never throws a decoding error: a missing key, a value of another type or a j that is no object
// all give "". As j is const, the text is copied.
ProbeArgs probe_argument(const json& j, const char* key) {
    const auto found = j.find(key);
    return {found != j.end() && found->is_string() ? found->get<std::string>() : ""};
}

}  // namespace zent
