#pragma once
// Change sets as the page sends them: edits in UTF-16 offsets of the older text.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zent {

// The text from `from` to `to` becomes `insert`.
struct TextChange {
    std::uint64_t from = 0;
    std::uint64_t to = 0;
    std::string insert;
};

// Applies changes, given in UTF-16 offsets of `text`, ascending and not overlapping, to the
// UTF-8 text in place. False, with the text untouched, when an offset lies beyond the text,
// inside a surrogate pair, or out of order: the changes were not made against this text.
bool apply_changes(std::string& text, const std::vector<TextChange>& changes);
// The same changes applied to a copy of `text`, which stays as it is; empty when they
// were not made against it.
std::optional<std::string> with_changes(std::string_view text, const std::vector<TextChange>& changes);

// A text given as another one with changes applied, read in place: a large text is compared
// or sliced without being built whole. The base text and the changes must outlive it.
class ChangedText {
public:
    // Empty when the changes were not made against `base`.
    static std::optional<ChangedText> of(std::string_view base, const std::vector<TextChange>& changes);

    std::size_t size() const { return size_; }
    std::string str() const { return substr(0, size_); }
    // Bytes `from` to `to`.
    std::string substr(std::size_t from, std::size_t to) const;
    // The text in order, as parts of the base and of the changes.
    const std::vector<std::string_view>& pieces() const { return pieces_; }
    // The one change that turns `current` (UTF-8) into this text: whatever lies between the
    // two texts' common start and common end, in whole characters. None when they are equal.
    std::optional<TextChange> change_from(std::string_view current) const;
    std::optional<TextChange> change_from(const ChangedText& current) const;

private:
    char at(std::size_t byte) const;
    std::uint64_t utf16_units(std::size_t from, std::size_t to) const;

    std::vector<std::string_view> pieces_;
    std::size_t size_ = 0;
};

// A text held as a whole text, which others may share, plus the changes made since: a
// large note takes each save's changes without being copied or moved in memory, and the
// history keeps the very same whole text as its checkpoint instead of a second one.
class EditedText {
public:
    EditedText() = default;
    explicit EditedText(std::shared_ptr<const std::string> whole);
    // Its parts point into the whole text and the changes' storage, which a move hands
    // over and a copy would not.
    EditedText(const EditedText&) = delete;
    EditedText& operator=(const EditedText&) = delete;
    EditedText(EditedText&&) = default;
    EditedText& operator=(EditedText&&) = default;

    // False, with nothing changed, when the changes were not made against this text.
    bool apply(const std::vector<TextChange>& changes);
    // The text read in place, until the next change.
    const ChangedText& view() const { return view_; }
    std::size_t size() const { return view_.size(); }
    // Bytes inserted and removed since the whole text.
    std::uint64_t changed_bytes() const;
    // The text in one piece: the changes are built into a new whole text once, which then
    // stands for this text.
    std::shared_ptr<const std::string> whole();

private:
    std::shared_ptr<const std::string> whole_;
    std::vector<TextChange> changes_;
    ChangedText view_;
};

// How much a change set changes: bytes inserted plus UTF-16 units removed.
std::uint64_t changed_bytes(const std::vector<TextChange>& changes);

// One change set doing what `first` and then `second` do: offsets of `second` are in the
// text `first` gives. Empty when `second` would split a surrogate pair that `first` inserted.
std::optional<std::vector<TextChange>> compose_changes(const std::vector<TextChange>& first,
                                                       const std::vector<TextChange>& second);

}  // namespace zent
