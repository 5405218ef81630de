#pragma once
// Change sets as the page sends them: edits in UTF-16 offsets of the older text.
#include <cstdint>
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
    // The one change that turns `current` (UTF-8) into this text: whatever lies between the
    // two texts' common start and common end, in whole characters. None when they are equal.
    std::optional<TextChange> change_from(std::string_view current) const;

private:
    std::size_t common_prefix(std::string_view other) const;
    std::size_t common_suffix(std::string_view other) const;

    std::vector<std::string_view> pieces_;
    std::size_t size_ = 0;
};

// One change set doing what `first` and then `second` do: offsets of `second` are in the
// text `first` gives. Empty when `second` would split a surrogate pair that `first` inserted.
std::optional<std::vector<TextChange>> compose_changes(const std::vector<TextChange>& first,
                                                       const std::vector<TextChange>& second);

}  // namespace zent
