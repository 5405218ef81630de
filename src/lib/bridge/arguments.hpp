#pragma once
// Every command's arguments as a typed struct, decoded from the page's JSON object before
// the command runs, so that each command body starts with typed values. Decoding takes the
// object by reference and moves long texts out of it instead of copying them.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/bridge/menu_model.hpp"
#include "lib/store/file_identity.hpp"
#include "lib/text/text_changes.hpp"

namespace zent {

// Thrown while decoding, before any command runs: the key and what is wrong with it.
struct ArgumentError {
    std::string key;
    std::string problem;
};

// A call refused for what its arguments ask, before anything runs.
struct Refusal {
    std::string text;
};

// "a string", "an array", ...: how an argument error names what it found.
const char* type_name(const nlohmann::json& value);

// The keys are taken in the order the fields are listed; the first bad one is reported.

struct PathArgs {
    std::string path;
};
void from_json(nlohmann::json& j, PathArgs& args);

struct FilenameArgs {
    std::string filename;
};
void from_json(nlohmann::json& j, FilenameArgs& args);

// read_file may name the text it reads (`revision`), so that the first save after loading
// sends only its changes; asked `withIdentity`, it answers {content, identity}.
struct ReadFileArgs {
    std::string filename;
    std::optional<std::string> revision;
    bool with_identity = false;
};
void from_json(nlohmann::json& j, ReadFileArgs& args);

// `identity`: the version the save was made against, as read_file gave it; none replaces
// whatever is there.
struct WriteFileArgs {
    std::string filename;
    std::string content;
    std::optional<FileIdentity> identity;
};
void from_json(nlohmann::json& j, WriteFileArgs& args);

// The whole `content`, or, when it is absent and `changes` is given, the changes against
// the text the host holds under the name `base`.
struct UpdateFileArgs {
    std::string filename;
    std::optional<std::string> revision;
    std::optional<FileIdentity> identity;
    std::optional<std::string> content;
    std::string base;
    std::vector<TextChange> changes;
};
void from_json(nlohmann::json& j, UpdateFileArgs& args);

// The page's side whole (`ours`, with `base` the text last in step with the disk when it
// holds unsaved edits), or, when `ours` is absent and `changes` is given, changes against
// the text the host holds under the name `base`. `mergeBase` names a disk text the page took
// in by an earlier merge and has not saved over yet: the base of this one. `revision` names
// the disk's text.
struct MergeFileArgs {
    std::string filename;
    std::optional<std::string> revision;
    std::optional<std::string> merge_base;
    std::optional<std::string> ours;
    std::optional<std::string> base;
    std::vector<TextChange> changes;
};
void from_json(nlohmann::json& j, MergeFileArgs& args);

// The page's text comes whole (`ours`) or as `changes` against the text the host holds
// under `base`. `force`: the page's grace period for a copy another device wrote is over.
struct MergeConflictCopyArgs {
    std::string filename;
    std::string copy;
    bool force = false;
    std::optional<std::string> ours;
    std::string base;
    std::vector<TextChange> changes;
};
void from_json(nlohmann::json& j, MergeConflictCopyArgs& args);

// `identity`: the copy's version that was merged; `note`: the note's version the merge was
// saved into. Both required.
struct RemoveConflictCopyArgs {
    std::string filename;
    std::string copy;
    FileIdentity merged;
    FileIdentity note;
};
void from_json(nlohmann::json& j, RemoveConflictCopyArgs& args);

// With `offset` or `limit`, the find box's paged form.
struct SearchArgs {
    std::string filename;
    std::string query;
    bool case_sensitive = false;
    std::optional<std::uint64_t> offset;
    std::optional<std::uint64_t> limit;
    // Numbered when the call arrives: a paged search is stale once a newer one is numbered.
    std::uint64_t generation = 0;
};
void from_json(nlohmann::json& j, SearchArgs& args);

// list_pages: one page of the note's dated headings; without `limit`, all from `offset`.
// `kind`: "page" or "entry" lists only those; absent, both. `columns`: the reply as
// columns (HeadingColumns), a fraction of the size and read without an object a heading.
struct ListPagesArgs {
    std::string filename;
    std::uint64_t offset = 0;
    std::optional<std::uint64_t> limit;
    std::optional<std::string> kind;
    bool columns = false;
};
void from_json(nlohmann::json& j, ListPagesArgs& args);

struct ContentArgs {
    std::string content;
};
void from_json(nlohmann::json& j, ContentArgs& args);

struct VersionArgs {
    std::string filename;
    std::int64_t id = 0;
};
void from_json(nlohmann::json& j, VersionArgs& args);

struct VersionChangesArgs {
    std::string filename;
    std::int64_t id = 0;
    std::string base;
};
void from_json(nlohmann::json& j, VersionChangesArgs& args);

struct MenuItemsArgs {
    std::vector<MenuItemConfig> items;
};
void from_json(nlohmann::json& j, MenuItemsArgs& args);

struct NoArgs {};
inline void from_json(nlohmann::json&, NoArgs&) {}

// The built-ins' arguments.
struct JoinArgs {
    std::vector<std::string> parts;
};
void from_json(nlohmann::json& j, JoinArgs& args);

struct UrlArgs {
    std::string url;
};
void from_json(nlohmann::json& j, UrlArgs& args);

struct RevealArgs {
    std::string path;
};
void from_json(nlohmann::json& j, RevealArgs& args);

// `changes`: an object of settings and their new values.
struct SettingsArgs {
    nlohmann::json changes;
};
void from_json(nlohmann::json& j, SettingsArgs& args);

// `current`: the family the chooser starts at; may be absent.
struct FontArgs {
    std::string current;
};
void from_json(nlohmann::json& j, FontArgs& args);

// The probes' arguments: anything but a string counts as empty.
struct ProbeArgs {
    std::string value;
};
ProbeArgs probe_argument(const nlohmann::json& j, const char* key);

template <typename Args>
Args decode(nlohmann::json& j) {
    Args args;
    from_json(j, args);
    return args;
}

}  // namespace zent
