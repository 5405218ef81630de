#include "lib/text/text_changes.hpp"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <utility>

#include "lib/text/utf8.hpp"

namespace zent {

namespace {

using Spans = std::vector<std::pair<std::size_t, std::size_t>>;

// The byte range of each change in `text`; empty when the changes were not made against it.
std::optional<Spans> locate(std::string_view text, const std::vector<TextChange>& changes) {
    Spans spans;
    spans.reserve(changes.size());
    std::size_t byte = 0;
    std::uint64_t unit = 0;
    // Moves byte and unit to the character boundary at UTF-16 offset target.
    auto seek = [&](std::uint64_t target) -> bool {
        constexpr std::size_t block = 64;
        while (byte + block <= text.size()) {
            const std::uint64_t sum = utf16_units_of_block(text.data() + byte);
            if (unit + sum >= target) break;
            unit += sum;
            byte += block;
        }
        while (unit < target) {
            if (byte == text.size()) return false;
            unit += utf16_weight(static_cast<unsigned char>(text[byte++]));
        }
        while (byte < text.size() && (static_cast<unsigned char>(text[byte]) & 0xC0) == 0x80) ++byte;
        return unit == target;
    };
    std::uint64_t previous_end = 0;
    for (const TextChange& change : changes) {
        if (change.from < previous_end || change.to < change.from) return std::nullopt;
        if (!seek(change.from)) return std::nullopt;
        const std::size_t from = byte;
        if (!seek(change.to)) return std::nullopt;
        spans.emplace_back(from, byte);
        previous_end = change.to;
    }
    return spans;
}

// The changed text, built in one pass.
std::string build(std::string_view text, const std::vector<TextChange>& changes, const Spans& spans) {
    std::size_t size = text.size();
    for (std::size_t i = 0; i < changes.size(); ++i)
        size += changes[i].insert.size() - (spans[i].second - spans[i].first);
    std::string out;
    out.reserve(size);
    std::size_t kept = 0;
    for (std::size_t i = 0; i < changes.size(); ++i) {
        out.append(text, kept, spans[i].first - kept);
        out += changes[i].insert;
        kept = spans[i].second;
    }
    out.append(text, kept);
    return out;
}

}  // namespace

bool apply_changes(std::string& text, const std::vector<TextChange>& changes) {
    const std::optional<Spans> spans = locate(text, changes);
    if (!spans) return false;
    // A few edits (the usual autosave) move the tail in place; many are rebuilt in one pass.
    if (changes.size() <= 8) {
        for (std::size_t i = changes.size(); i-- > 0;)
            text.replace((*spans)[i].first, (*spans)[i].second - (*spans)[i].first, changes[i].insert);
        return true;
    }
    text = build(text, changes, *spans);
    return true;
}

std::optional<std::string> with_changes(std::string_view text, const std::vector<TextChange>& changes) {
    const std::optional<Spans> spans = locate(text, changes);
    if (!spans) return std::nullopt;
    return build(text, changes, *spans);
}

std::optional<ChangedText> ChangedText::of(std::string_view base, const std::vector<TextChange>& changes) {
    const std::optional<Spans> spans = locate(base, changes);
    if (!spans) return std::nullopt;
    ChangedText text;
    auto add = [&text](std::string_view piece) {
        if (piece.empty()) return;
        text.pieces_.push_back(piece);
        text.size_ += piece.size();
    };
    std::size_t kept = 0;
    for (std::size_t i = 0; i < changes.size(); ++i) {
        add(base.substr(kept, (*spans)[i].first - kept));
        add(changes[i].insert);
        kept = (*spans)[i].second;
    }
    add(base.substr(kept));
    return text;
}

std::string ChangedText::substr(std::size_t from, std::size_t to) const {
    std::string out;
    out.reserve(to - from);
    std::size_t at = 0;
    for (const std::string_view piece : pieces_) {
        if (at >= to) break;
        const std::size_t end = at + piece.size();
        if (end > from) out.append(piece.substr(from > at ? from - at : 0, std::min(end, to) - std::max(at, from)));
        at = end;
    }
    return out;
}

namespace {

// How many bytes `a` and `b` have in common at their start: memcmp a block at a time.
std::size_t common_start(std::string_view a, std::string_view b) {
    constexpr std::size_t block = 4096;
    const std::size_t n = std::min(a.size(), b.size());
    std::size_t i = 0;
    while (i + block <= n && std::memcmp(a.data() + i, b.data() + i, block) == 0) i += block;
    while (i < n && a[i] == b[i]) ++i;
    return i;
}

// ...and at their end.
std::size_t common_end(std::string_view a, std::string_view b) {
    constexpr std::size_t block = 4096;
    const std::size_t n = std::min(a.size(), b.size());
    const char* a_end = a.data() + a.size();
    const char* b_end = b.data() + b.size();
    std::size_t i = 0;
    while (i + block <= n && std::memcmp(a_end - i - block, b_end - i - block, block) == 0) i += block;
    while (i < n && a_end[-1 - static_cast<std::ptrdiff_t>(i)] == b_end[-1 - static_cast<std::ptrdiff_t>(i)]) ++i;
    return i;
}

bool is_continuation(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; }

}  // namespace

namespace {

// How many bytes two texts have in common at their start. Parts that are the same bytes in
// memory (both texts over one shared base) count as equal without being read.
std::size_t common_prefix(const std::vector<std::string_view>& a, const std::vector<std::string_view>& b) {
    std::size_t i = 0, j = 0, at = 0;
    std::string_view x = a.empty() ? std::string_view() : a[0];
    std::string_view y = b.empty() ? std::string_view() : b[0];
    while (i < a.size() && j < b.size()) {
        const std::size_t n = std::min(x.size(), y.size());
        const std::size_t same = x.data() == y.data() ? n : common_start(x.substr(0, n), y.substr(0, n));
        at += same;
        if (same < n) break;
        x.remove_prefix(n);
        y.remove_prefix(n);
        if (x.empty() && ++i < a.size()) x = a[i];
        if (y.empty() && ++j < b.size()) y = b[j];
    }
    return at;
}

// ...and at their end.
std::size_t common_suffix(const std::vector<std::string_view>& a, const std::vector<std::string_view>& b) {
    std::size_t i = a.size(), j = b.size(), at = 0;
    std::string_view x = a.empty() ? std::string_view() : a[i - 1];
    std::string_view y = b.empty() ? std::string_view() : b[j - 1];
    while (i > 0 && j > 0) {
        const std::size_t n = std::min(x.size(), y.size());
        const std::string_view x_end = x.substr(x.size() - n);
        const std::string_view y_end = y.substr(y.size() - n);
        const std::size_t same = x_end.data() == y_end.data() ? n : common_end(x_end, y_end);
        at += same;
        if (same < n) break;
        x.remove_suffix(n);
        y.remove_suffix(n);
        if (x.empty() && --i > 0) x = a[i - 1];
        if (y.empty() && --j > 0) y = b[j - 1];
    }
    return at;
}

}  // namespace

char ChangedText::at(std::size_t byte) const {
    for (const std::string_view piece : pieces_) {
        if (byte < piece.size()) return piece[byte];
        byte -= piece.size();
    }
    return '\0';
}

std::uint64_t ChangedText::utf16_units(std::size_t from, std::size_t to) const {
    std::uint64_t units = 0;
    std::size_t at = 0;
    for (const std::string_view piece : pieces_) {
        if (at >= to) break;
        const std::size_t end = at + piece.size();
        if (end > from)
            units += utf16_length(piece.substr(from > at ? from - at : 0, std::min(end, to) - std::max(at, from)));
        at = end;
    }
    return units;
}

std::optional<TextChange> ChangedText::change_from(std::string_view current) const {
    return change_from(*ChangedText::of(current, {}));
}

std::optional<TextChange> ChangedText::change_from(const ChangedText& current) const {
    std::size_t prefix = common_prefix(pieces_, current.pieces_);
    // Back to the start of a character: the bytes before it are the same in both texts.
    while (prefix > 0 && prefix < current.size() && is_continuation(current.at(prefix))) --prefix;
    std::size_t suffix = std::min(common_suffix(pieces_, current.pieces_), std::min(current.size(), size_) - prefix);
    while (suffix > 0 && is_continuation(current.at(current.size() - suffix))) --suffix;
    if (prefix + suffix == current.size() && prefix + suffix == size_) return std::nullopt;
    const std::uint64_t from = current.utf16_units(0, prefix);
    const std::uint64_t to = from + current.utf16_units(prefix, current.size() - suffix);
    return TextChange{from, to, substr(prefix, size_ - suffix)};
}

EditedText::EditedText(std::shared_ptr<const std::string> whole) : whole_(std::move(whole)) {
    if (!whole_) whole_ = std::make_shared<const std::string>();
    view_ = *ChangedText::of(*whole_, {});
}

bool EditedText::apply(const std::vector<TextChange>& changes) {
    if (changes.empty()) return true;
    // Composing takes offsets as given; out of order, they were not made against this text.
    std::uint64_t previous_end = 0;
    for (const TextChange& change : changes) {
        if (change.from < previous_end || change.to < change.from) return false;
        previous_end = change.to;
    }
    if (!whole_) return false;
    std::optional<std::vector<TextChange>> composed = compose_changes(changes_, changes);
    if (!composed) return false;
    // Offsets past the end or inside a character show when the composed set meets the text.
    std::optional<ChangedText> view = ChangedText::of(*whole_, *composed);
    if (!view) return false;
    // Moving the vector hands over its storage: the inserted texts stay where the parts
    // point.
    changes_ = std::move(*composed);
    view_ = std::move(*view);
    return true;
}

std::uint64_t EditedText::changed_bytes() const { return zent::changed_bytes(changes_); }

std::shared_ptr<const std::string> EditedText::whole() {
    if (!changes_.empty()) {
        whole_ = std::make_shared<const std::string>(view_.str());
        changes_.clear();
        view_ = *ChangedText::of(*whole_, {});
    }
    return whole_;
}

namespace {

// A change set as a walk over a text: keep, remove or add, lengths in UTF-16 units. The
// walk keeps everything after its last step.
struct Step {
    enum Kind { Keep, Remove, Add } kind;
    std::uint64_t units;
    std::string text;  // of an Add
};

std::vector<Step> steps_of(const std::vector<TextChange>& changes) {
    std::vector<Step> steps;
    std::uint64_t at = 0;
    for (const TextChange& change : changes) {
        if (change.from > at) steps.push_back({Step::Keep, change.from - at, {}});
        if (change.to > change.from) steps.push_back({Step::Remove, change.to - change.from, {}});
        if (!change.insert.empty()) steps.push_back({Step::Add, utf16_length(change.insert), change.insert});
        at = change.to;
    }
    return steps;
}

// The byte where `units` UTF-16 units of valid UTF-8 end; npos inside a surrogate pair.
std::size_t byte_at_units(std::string_view text, std::uint64_t units) {
    std::size_t byte = 0;
    std::uint64_t unit = 0;
    while (unit < units && byte < text.size()) unit += utf16_weight(static_cast<unsigned char>(text[byte++]));
    while (byte < text.size() && (static_cast<unsigned char>(text[byte]) & 0xC0) == 0x80) ++byte;
    return unit == units ? byte : std::string_view::npos;
}

}  // namespace

std::uint64_t changed_bytes(const std::vector<TextChange>& changes) {
    std::uint64_t bytes = 0;
    for (const TextChange& change : changes) bytes += change.insert.size() + (change.to - change.from);
    return bytes;
}

std::optional<std::vector<TextChange>> compose_changes(const std::vector<TextChange>& first,
                                                       const std::vector<TextChange>& second) {
    std::vector<Step> a = steps_of(first);
    std::vector<Step> b = steps_of(second);
    std::vector<TextChange> out;
    std::uint64_t at = 0;  // in the text before `first`
    std::optional<TextChange> open;
    auto change_here = [&]() -> TextChange& {
        if (!open) open = TextChange{at, at, {}};
        return *open;
    };
    auto keep = [&](std::uint64_t units) {
        if (open) out.push_back(std::move(*open));
        open.reset();
        at += units;
    };
    auto remove = [&](std::uint64_t units) {
        change_here().to += units;
        at += units;
    };
    auto add = [&](std::string_view text) { change_here().insert += text; };
    // Takes `units` off the front of a step; false when that would split a surrogate pair.
    auto take = [](Step& step, std::uint64_t units, std::string* taken) -> bool {
        if (step.kind == Step::Add) {
            const std::size_t byte = byte_at_units(step.text, units);
            if (byte == std::string_view::npos) return false;
            if (taken != nullptr) *taken = step.text.substr(0, byte);
            step.text.erase(0, byte);
        }
        step.units -= units;
        return true;
    };
    std::size_t i = 0, j = 0;
    while (i < a.size() || j < b.size()) {
        // Past its last step, a walk keeps the rest of the text.
        Step rest{Step::Keep, UINT64_MAX, {}};
        Step& x = i < a.size() ? a[i] : rest;
        Step& y = j < b.size() ? b[j] : rest;
        if (x.kind == Step::Remove) {
            remove(x.units);
            ++i;
            continue;
        }
        if (y.kind == Step::Add) {
            add(y.text);
            ++j;
            continue;
        }
        // x keeps or adds text that y keeps or removes.
        const std::uint64_t units = std::min(x.units, y.units);
        std::string taken;
        if (!take(x, units, &taken)) return std::nullopt;
        take(y, units, nullptr);
        if (x.kind == Step::Keep && y.kind == Step::Keep)
            keep(units);
        else if (x.kind == Step::Keep)
            remove(units);
        else if (y.kind == Step::Keep)
            add(taken);
        // Text `first` added and `second` removed leaves no trace.
        if (x.units == 0 && i < a.size()) ++i;
        if (y.units == 0 && j < b.size()) ++j;
    }
    if (open) out.push_back(std::move(*open));
    return out;
}

}  // namespace zent
