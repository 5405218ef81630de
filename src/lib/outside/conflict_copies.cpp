/*
 * Finds the conflict copies beside a note, reads one, works out its merge into the note and
 * removes it afterwards. Calls that name a copy go through copy_path, which accepts only a
 * conflict name in the note's own folder. The identity returned with a copy's text is what
 * remove_conflict_copy later compares with the disk, so a caller must keep it from the read
 * through the merge and the save. choose_ancestor and merge_copy_edits work on texts alone and
 * touch no file.
 */
#include "lib/outside/conflict_copies.hpp"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "lib/base/os_error.hpp"
#include "lib/base/paths.hpp"
#include "lib/store/files.hpp"
#include "lib/text/utf8.hpp"

namespace zent {

namespace {

// Folds only ASCII letters, so the locale has no effect. The bound adds to at instead of
// subtracting from text.size(), which would wrap for a text shorter than the word.
bool contains_conflict(std::string_view text) {
    static constexpr std::string_view word = "conflict";
    for (std::size_t at = 0; at + word.size() <= text.size(); ++at) {
        bool same = true;
        for (std::size_t k = 0; k < word.size() && same; ++k) {
            const char c = text[at + k];
            same = (c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) == word[k];
        }
        if (same) return true;
    }
    return false;
}

// "notes/a.txt" gives "notes", "/a.txt" gives "/" and "a.txt" gives ".", so the result can be
// opened as a folder in each case.
std::string_view folder_of(std::string_view path) {
    const auto slash = path.rfind('/');
    return slash == std::string_view::npos ? std::string_view(".") : path.substr(0, slash == 0 ? 1 : slash);
}

std::string_view name_of(std::string_view path) {
    const auto slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// The copy's path beside the note, refused unless its name is one a sync tool gives.
Result<std::string> copy_path(AppState& state, std::string_view filename, std::string_view copy) {
    Result<std::string> note = resolve_in_directory(state.directory(), filename);
    if (!note) return note;
    // A slash would let the copy name lead out of the note's folder. The name is compared with the
    // last part of the resolved path, not with filename as it was passed.
    if (copy.find('/') != std::string_view::npos || !is_conflict_copy_name(name_of(note.value()), copy))
        return Error{"\"" + std::string(copy) + "\" is not a conflicting copy of " + std::string(filename),
                     ErrorCode::Refused};
    return join_path(std::string(folder_of(note.value())), copy);
}

}  // namespace

// For "notes.txt" the stem is "notes" and the extension ".txt"; "notes.sync-conflict-1.txt" leaves
// the middle ".sync-conflict-1" and matches. A name with no dot, or only a leading one, is all
// stem with an empty extension.
bool is_conflict_copy_name(std::string_view note_name, std::string_view candidate) {
    const auto dot = note_name.rfind('.');
    const std::string_view stem = dot == std::string_view::npos || dot == 0 ? note_name : note_name.substr(0, dot);
    const std::string_view extension = stem.size() == note_name.size() ? std::string_view() : note_name.substr(dot);
    // The candidate must be longer than both parts together, or stem and extension could overlap
    // in it and the length of the middle below would wrap.
    if (candidate == note_name || candidate.size() <= stem.size() + extension.size()) return false;
    if (!candidate.starts_with(stem) || !candidate.ends_with(extension)) return false;
    // What the sync tool put between the stem and the extension.
    const std::string_view middle = candidate.substr(stem.size(), candidate.size() - stem.size() - extension.size());
    // The middle must start with a separator, so "notesconflict.txt" is not taken for a copy of
    // "notes.txt".
    if (middle.empty() ||
        (middle.front() != '.' && middle.front() != ' ' && middle.front() != '_' && middle.front() != '-'))
        return false;
    return contains_conflict(middle);
}

Result<std::vector<std::string>> conflict_copies_beside(const std::string& note) {
    const std::string folder(folder_of(note));
    if (holds_nul(folder)) return nul_error();
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) return os_error(errno);
    std::vector<std::string> copies;
    const std::string_view note_name = name_of(note);
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name(entry->d_name);
        if (is_valid_utf8(name) && is_conflict_copy_name(note_name, name)) copies.emplace_back(name);
    }
    ::closedir(dir);
    // readdir promises no order. NoteWatch::check_copies compares whole lists, so the same names
    // in another order would look like a change.
    std::sort(copies.begin(), copies.end());
    return copies;
}

Result<std::vector<std::string>> find_conflict_copies(AppState& state, std::string_view filename) {
    Result<std::string> note = resolve_now(state, filename);
    if (!note) return note.failure();
    return conflict_copies_beside(note.value());
}

Result<CopyText> read_conflict_copy(AppState& state, std::string_view filename, std::string_view copy) {
    CopyText read;
    {
        std::lock_guard lock(state.mutex());
        Result<std::string> path = copy_path(state, filename, copy);
        if (!path) return path.failure();
        // The size is looked at before the read, so an oversized copy is never loaded. If no
        // identity is found, read_whole_file is left to report the failure.
        const std::optional<FileIdentity> found = identity_at(path.value());
        if (found && found->size > kMaxCopyBytes)
            return Error{std::string(copy) + " is too large to merge (" + std::to_string(found->size >> 20) + " MB)",
                         ErrorCode::Refused};
        if (Status status = read_whole_file(path.value(), read.text, &read.identity); !status) return status.failure();
    }
    // The lock is released by now, so checking a large text does not hold up other users of the
    // state.
    if (!is_valid_utf8(read.text))
        return Error{std::string(copy) + " cannot be merged: " + std::string(utf8_error_text), ErrorCode::InvalidUtf8};
    return read;
}

// A failed listing counts as no match, and a copy that cannot be resolved or read is passed over.
// The lock is taken anew for each copy, and the size comparison spares reading those that cannot
// match.
bool copy_beside_holds(AppState& state, std::string_view filename, std::string_view text) {
    Result<std::vector<std::string>> copies = find_conflict_copies(state, filename);
    if (!copies) return false;
    for (const std::string& copy : copies.value()) {
        std::lock_guard lock(state.mutex());
        Result<std::string> path = copy_path(state, filename, copy);
        if (!path) continue;
        const std::optional<FileIdentity> found = identity_at(path.value());
        if (!found || found->size != text.size()) continue;
        std::string held;
        if (read_whole_file(path.value(), held) && held == text) return true;
    }
    return false;
}

// Losses of both sides are added up: candidates losing 5, 3 and 3 characters give the second, as
// only a smaller sum replaces the best. A sum of 0 ends the search without asking for older texts.
Result<std::shared_ptr<const std::string>> choose_ancestor(const AncestorCandidates& next, std::string_view a,
                                                           std::string_view b) {
    std::shared_ptr<const std::string> best;
    std::size_t best_deleted = 0;
    while (std::shared_ptr<const std::string> candidate = next()) {
        std::size_t deleted = 0;
        for (const std::string_view side : {a, b}) {
            Result<std::size_t> lost = deleted_characters(*candidate, side);
            if (!lost) return lost.failure();
            deleted += lost.value();
        }
        if (deleted == 0) return candidate;
        if (!best || deleted < best_deleted) {
            best = std::move(candidate);
            best_deleted = deleted;
        }
    }
    return best;
}

Result<MergeEdits> merge_copy_edits(const std::string* ancestor, std::string_view ours, std::string_view copy) {
    if (ancestor != nullptr) return merge_edits(*ancestor, ours, copy);
    Result<std::vector<TextChange>> edits = line_edits(ours, copy);
    if (!edits) return edits.failure();
    // Each part the copy holds differently is added after ours, which stays as it is.
    MergeEdits additions;
    // Each insertion goes in at the end of the part of ours it would have replaced. If "b\n" in
    // "a\nb\n" is to become "c\n", the addition lands at offset 4 and gives "a\nb\nc\n". An edit
    // that only deletes adds nothing and is skipped.
    for (TextChange& edit : edits.value()) {
        if (edit.insert.empty()) continue;
        TextChange addition{edit.to, edit.to, std::move(edit.insert)};
        // Ours may end without a line feed: the addition starts a line of its own.
        if (edit.to > 0 && edit.to == utf16_length(ours) && !ours.empty() && ours.back() != '\n')
            addition.insert.insert(0, "\n");
        additions.edits.push_back(std::move(addition));
    }
    return additions;
}

Result<MessageReply> remove_conflict_copy(AppState& state, std::string_view filename, std::string_view copy,
                                          const FileIdentity& merged, const FileIdentity& note) {
    std::lock_guard lock(state.mutex());
    Result<std::string> path = copy_path(state, filename, copy);
    if (!path) return path.failure();
    // A copy that is gone has no identity, which also differs from merged. Both comparisons and
    // the unlink happen under one hold of the state lock.
    if (identity_at(path.value()) != merged)
        return Error{std::string(copy) + " changed since it was merged", ErrorCode::ChangedOnDisk};
    Result<std::string> note_path = resolve_in_directory(state.directory(), filename);
    if (!note_path || identity_at(note_path.value()) != note)
        return Error{changed_on_disk_text(filename), ErrorCode::ChangedOnDisk};
    if (::unlink(path.value().c_str()) != 0) return os_error(errno);
    return MessageReply{"Merged " + std::string(copy) + " into the note and removed it"};
}

}  // namespace zent
