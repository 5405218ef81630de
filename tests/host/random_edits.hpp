#pragma once
// Random texts and change sets as the page makes them, for tests that check change-set
// operations against applying the changes one at a time.
#include <algorithm>
#include <cstddef>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/text/text_changes.hpp"

namespace zent::testing {

// ---- a page's view of the text: characters with their UTF-16 lengths ----

// Characters a note holds, chosen for the ways bytes and UTF-16 units differ.
inline const std::vector<std::string> kCharacters = {"a",
                                                     "b",
                                                     "z",
                                                     " ",
                                                     "\n",
                                                     "\r",
                                                     "\t",
                                                     "\xEF\xBB\xBF" /* BOM */,
                                                     "\xC3\xA9" /* é */,
                                                     "\xE2\x82\xAC" /* € */,
                                                     "\xF0\x9F\x98\x80" /* emoji, a surrogate pair */,
                                                     "\xE6\x97\xA5" /* 日 */};

inline std::size_t units_of(const std::string& character) { return character.size() == 4 ? 2 : 1; }

inline std::string join(const std::vector<std::string>& characters) {
    std::string text;
    for (const auto& c : characters) text += c;
    return text;
}

inline std::vector<std::string> random_characters(std::mt19937& rng, std::size_t count) {
    std::uniform_int_distribution<std::size_t> pick(0, kCharacters.size() - 1);
    std::vector<std::string> out;
    for (std::size_t i = 0; i < count; ++i) out.push_back(kCharacters[pick(rng)]);
    return out;
}

// A few ascending, non-overlapping edits; applies them to `text` and returns them as the
// page sends them.
inline nlohmann::json random_edits(std::mt19937& rng, std::vector<std::string>& text) {
    std::uniform_int_distribution<int> how_many(1, 4);
    std::vector<std::size_t> cuts;
    const int edits = how_many(rng);
    std::uniform_int_distribution<std::size_t> at(0, text.size());
    for (int i = 0; i < 2 * edits; ++i) cuts.push_back(at(rng));
    std::sort(cuts.begin(), cuts.end());
    nlohmann::json changes = nlohmann::json::array();
    std::vector<std::string> result;
    std::size_t kept = 0, units = 0;
    std::uniform_int_distribution<std::size_t> length(0, 6);
    for (int i = 0; i < edits; ++i) {
        const std::size_t from = cuts[2 * i], to = cuts[2 * i + 1];
        for (; kept < from; ++kept) {
            units += units_of(text[kept]);
            result.push_back(text[kept]);
        }
        const std::size_t from_units = units;
        for (; kept < to; ++kept) units += units_of(text[kept]);
        const auto insert = random_characters(rng, length(rng));
        result.insert(result.end(), insert.begin(), insert.end());
        changes.push_back({from_units, units, join(insert)});
    }
    result.insert(result.end(), text.begin() + static_cast<std::ptrdiff_t>(kept), text.end());
    text = std::move(result);
    return changes;
}

// A saved text, held the way the host holds it.
inline EditedText held(std::string text) { return EditedText(std::make_shared<const std::string>(std::move(text))); }

inline std::vector<TextChange> to_changes(const nlohmann::json& edits) {
    std::vector<TextChange> changes;
    for (const auto& edit : edits) changes.push_back({edit[0], edit[1], edit[2]});
    return changes;
}

}  // namespace zent::testing
