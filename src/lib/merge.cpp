/*
 * Merges a note's edited text with the text on disk, line by line through libgit2, and expresses
 * the outcome as edits to the edited text. merge_file reads the disk text with its identity, hands
 * it to merge_three_way as the third text, then gives the merged content to line_edits, so
 * applying the returned changes to ours yields the merge. libgit2 counts in lines and bytes, while
 * the edits count UTF-16 units; LineCursor translates between them.
 */
#include "lib/merge.hpp"

#include <git2.h>

#include <cstring>
#include <memory>
#include <mutex>

#include "lib/note_store.hpp"
#include "lib/utf8.hpp"

namespace zent {

namespace {

void start_libgit2() {
    // git_libgit2_init counts its calls, and the once flag keeps this function's share at one.
    // Threads that arrive during the first call wait until the library is ready.
    static std::once_flag once;
    std::call_once(once, [] { git_libgit2_init(); });
}

std::string git_error_text(std::string_view what) {
    // libgit2 keeps its last error per thread, so this must run on the failing thread before
    // another libgit2 call replaces the message.
    const git_error* error = git_error_last();
    std::string text(what);
    if (error != nullptr && error->message != nullptr) {
        text += ": ";
        text += error->message;
    }
    return text;
}

// The result must match the line libgit2 writes for the same label, or the conflict count in
// merge_three_way finds nothing.
std::string marker_line(std::string_view marker, std::string_view label) {
    std::string line(marker);
    line += ' ';
    line += label;
    return line;
}

// Lines that are exactly `line` (with "\n" or "\r\n" after them, or at the end).
std::size_t count_lines_equal(std::string_view text, std::string_view line) {
    std::size_t count = 0;
    std::size_t at = 0;
    // Equality is allowed so that the empty line after a final newline is visited too; adding 1 to
    // the end then moves past the size and stops the loop.
    while (at <= text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string_view::npos) end = text.size();
        std::string_view current = text.substr(at, end - at);
        if (!current.empty() && current.back() == '\r') current.remove_suffix(1);
        if (current == line) ++count;
        at = end + 1;
    }
    return count;
}

// The input borrows the text's bytes, so the text must outlive the merge. The explicit size means
// no terminating NUL is needed.
git_merge_file_input input_of(std::string_view text) {
    git_merge_file_input input;
    git_merge_file_input_init(&input, GIT_MERGE_FILE_INPUT_VERSION);
    input.ptr = text.data();
    input.size = text.size();
    return input;
}

// Walks a text line by line from its start, keeping the byte offset and the UTF-16 offset.
class LineCursor {
public:
    explicit LineCursor(std::string_view text) : text_(text) {}
    // Moves to the start of line `line` (1-based); a line past the end is the text's end.
    void seek_line(std::size_t line) {
        while (line_ < line && byte_ < text_.size()) {
            const void* found = std::memchr(text_.data() + byte_, '\n', text_.size() - byte_);
            const std::size_t end = found ? static_cast<const char*>(found) - text_.data() + 1 : text_.size();
            units_ += utf16_length(text_.substr(byte_, end - byte_));
            byte_ = end;
            ++line_;
        }
    }
    std::size_t byte() const { return byte_; }
    std::uint64_t units() const { return units_; }

private:
    std::string_view text_;
    std::size_t line_ = 1;
    std::size_t byte_ = 0;
    std::uint64_t units_ = 0;
};

}  // namespace

// Written as a bare array, so the receiver depends on the order: start, end, replacement text.
void to_json(nlohmann::ordered_json& j, const TextEdit& edit) {
    j = nlohmann::ordered_json::array({edit.from, edit.to, edit.insert});
}

void to_json(nlohmann::ordered_json& j, const FollowedFile& followed) {
    // The disk text that merge_file also puts in the result is left out of this JSON.
    j = nlohmann::ordered_json{{"changes", followed.changes}, {"conflicts", followed.conflicts},
                               {"identity", followed.identity}};
}

Result<MergedText> merge_three_way(std::string_view base, std::string_view ours, std::string_view theirs) {
    start_libgit2();
    // The options hold plain pointers to NUL-terminated labels, so these strings must live until
    // git_merge_file returns.
    const std::string ours_label(kOursLabel);
    const std::string theirs_label(kTheirsLabel);
    git_merge_file_options options;
    git_merge_file_options_init(&options, GIT_MERGE_FILE_OPTIONS_VERSION);
    options.our_label = ours_label.c_str();
    options.their_label = theirs_label.c_str();
    options.favor = GIT_MERGE_FILE_FAVOR_NORMAL;
    options.flags = GIT_MERGE_FILE_STYLE_MERGE;
    const git_merge_file_input base_input = input_of(base);
    const git_merge_file_input ours_input = input_of(ours);
    const git_merge_file_input theirs_input = input_of(theirs);
    git_merge_file_result result{};
    // A conflict is not a failure here: the call still returns 0 and reports it through
    // automergeable.
    if (git_merge_file(&result, &base_input, &ours_input, &theirs_input, &options) != 0)
        return Error{git_error_text("The merge failed")};
    std::unique_ptr<git_merge_file_result, void (*)(git_merge_file_result*)> owned(&result,
                                                                                  git_merge_file_result_free);
    MergedText merged;
    merged.content.assign(result.ptr != nullptr ? result.ptr : "", result.len);
    if (!result.automergeable) {
        // Marker lines the note already held are not new conflicts.
        const std::string opening = marker_line("<<<<<<<", kOursLabel);
        const std::size_t before = count_lines_equal(base, opening);
        const std::size_t after = count_lines_equal(merged.content, opening);
        // With one marker line in the base and three in the merge, this gives 2. If the count did
        // not grow, because an edit removed an old marker line, libgit2 has still reported a
        // conflict, so the answer is at least 1.
        merged.conflicts = after > before ? after - before : 1;
    }
    return merged;
}

// Offsets refer to the original text before, not to one already changed by earlier edits. Turning
// "a\nb\nc\n" into "a\nX\nc\n" gives one edit from 2 to 4 with "X\n".
Result<std::vector<TextEdit>> line_edits(std::string_view before, std::string_view after) {
    std::vector<TextEdit> edits;
    if (before == after) return edits;
    start_libgit2();
    git_diff_options options;
    git_diff_options_init(&options, GIT_DIFF_OPTIONS_VERSION);
    // Without context lines a hunk covers just what changed; otherwise the edits would also
    // replace equal lines around it.
    options.context_lines = 0;
    options.interhunk_lines = 0;
    // Text that libgit2 takes for binary, such as one holding a NUL, would otherwise give no hunks
    // and so no edits.
    options.flags = GIT_DIFF_FORCE_TEXT;
    git_patch* raw = nullptr;
    if (git_patch_from_buffers(&raw, before.data(), before.size(), nullptr, after.data(), after.size(), nullptr,
                               &options) != 0)
        return Error{git_error_text("Comparing the texts failed")};
    std::unique_ptr<git_patch, void (*)(git_patch*)> patch(raw, git_patch_free);
    LineCursor old_side(before);
    LineCursor new_side(after);
    const std::size_t hunks = git_patch_num_hunks(patch.get());
    edits.reserve(hunks);
    for (std::size_t i = 0; i < hunks; ++i) {
        const git_diff_hunk* hunk = nullptr;
        if (git_patch_get_hunk(&hunk, nullptr, patch.get(), i) != 0) return Error{git_error_text("Comparing the texts failed")};
        // With no lines on a side, its start names the line after which the others go.
        const std::size_t old_first = hunk->old_lines == 0 ? hunk->old_start + 1 : hunk->old_start;
        // Adding "b\n" after "a\n" gives an old start of 1 with no lines, so old_first is 2 and
        // the edit is an insertion from 2 to 2.
        const std::size_t new_first = hunk->new_lines == 0 ? hunk->new_start + 1 : hunk->new_start;
        old_side.seek_line(old_first);
        new_side.seek_line(new_first);
        TextEdit edit;
        edit.from = old_side.units();
        // Read between the two seeks, since the cursor cannot return to the hunk's start
        // afterwards.
        const std::size_t insert_from = new_side.byte();
        old_side.seek_line(old_first + hunk->old_lines);
        new_side.seek_line(new_first + hunk->new_lines);
        edit.to = old_side.units();
        edit.insert.assign(after.substr(insert_from, new_side.byte() - insert_from));
        edits.push_back(std::move(edit));
    }
    return edits;
}

Result<FollowedFile> merge_file(AppState& state, std::string_view filename, std::string_view base,
                                std::string_view ours) {
    Result<IdentifiedText> theirs = read_file_with_identity(state, filename);
    if (!theirs) return Error{theirs.error()};
    Result<MergedText> merged = merge_three_way(base, ours, theirs.value().content);
    if (!merged) return Error{merged.error()};
    Result<std::vector<TextEdit>> changes = line_edits(ours, merged.value().content);
    if (!changes) return Error{changes.error()};
    return FollowedFile{std::move(changes.value()), merged.value().conflicts, std::move(theirs.value().identity),
                        std::move(theirs.value().content)};
}

}  // namespace zent
