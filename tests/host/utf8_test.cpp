// UTF-8 validation (vector and byte-at-a-time) and lower-casing, against ICU's own view.
#include "lib/text/utf8.hpp"

#include <random>

#include <gtest/gtest.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>
#include <unicode/ustring.h>

#include <algorithm>

namespace zent {
namespace {

bool icu_accepts(const std::string& bytes) {
    UErrorCode status = U_ZERO_ERROR;
    int32_t length = 0;
    u_strFromUTF8(nullptr, 0, &length, bytes.data(), static_cast<int32_t>(bytes.size()), &status);
    return status == U_BUFFER_OVERFLOW_ERROR || status == U_STRING_NOT_TERMINATED_WARNING || U_SUCCESS(status);
}

TEST(Utf8Validation, accepts_and_refuses_the_classic_cases) {
    const std::pair<std::string, bool> cases[] = {
        {"", true},
        {"plain", true},
        {"ß Σ 漢 🙂 \xf4\x8f\xbf\xbf", true},
        {"\x80", false},              // stray continuation
        {"\xc3", false},              // cut short at the end
        {"\xc3(", false},             // lead without continuation
        {"\xc0\xaf", false},          // overlong two bytes
        {"\xe0\x80\xaf", false},      // overlong three bytes
        {"\xf0\x80\x80\xaf", false},  // overlong four bytes
        {"\xed\xa0\x80", false},      // surrogate
        {"\xf4\x90\x80\x80", false},  // past U+10FFFF
        {"\xf5\x80\x80\x80", false},
        {"\xff", false},
        {std::string(63, 'a') + "\xc3\xa9", true},  // a character across the 64-byte block edge
        {std::string(63, 'a') + "\xc3", false},
        {std::string(64, 'a') + "\x80" + std::string(64, 'b'), false},
        {std::string(62, 'a') + "\xe2\x82" + std::string(64, 'b'), false},  // cut short, then ASCII blocks
    };
    for (const auto& [bytes, valid] : cases) {
        EXPECT_EQ(is_valid_utf8(bytes), valid) << testing::PrintToString(bytes);
        EXPECT_EQ(is_valid_utf8_scalar(bytes), valid) << testing::PrintToString(bytes);
        EXPECT_EQ(icu_accepts(bytes), valid) << "reference disagrees: " << testing::PrintToString(bytes);
    }
}

TEST(Utf8Validation, agrees_with_icu_on_random_near_valid_bytes) {
    static const char* const pieces[] = {"a",
                                         "abcdefghijklmnopqrstuvwxyz012345",
                                         "\n",
                                         "é",
                                         "Σ",
                                         "漢",
                                         "🙂",
                                         "\xf4\x8f\xbf\xbf",
                                         "\x80",
                                         "\xbf",
                                         "\xc2",
                                         "\xe0\xa0",
                                         "\xf0\x90\x80",
                                         "\xc0\x80",
                                         "\xed\xa0\x80",
                                         "\xed\x9f\xbf",
                                         "\xf4\x90\x80\x80",
                                         "\xf8",
                                         "\xfe"};
    std::mt19937 random(99);
    std::uniform_int_distribution<std::size_t> pick(0, std::size(pieces) - 1);
    for (int round = 0; round < 20000; ++round) {
        std::string bytes;
        const int count = 1 + static_cast<int>(random() % 40);
        // Mostly valid pieces, so that errors are rare and land anywhere in a block.
        for (int k = 0; k < count; ++k) bytes += pieces[random() % 100 < 97 ? pick(random) % 8 : pick(random)];
        const bool expected = icu_accepts(bytes);
        ASSERT_EQ(is_valid_utf8(bytes), expected) << testing::PrintToString(bytes);
        ASSERT_EQ(is_valid_utf8_scalar(bytes), expected) << testing::PrintToString(bytes);
    }
}

TEST(UnicodeLower, uses_the_full_mapping_with_final_sigma_and_no_locale) {
    const std::pair<std::string, std::string> cases[] = {
        {"ABC xyz", "abc xyz"},
        {"ΟΔΟΣ ΣΑΣ.", "οδος σας."},        // final sigma at word ends
        {"Σ", "σ"},                        // alone: not final
        {"İstanbul", "i\xcc\x87stanbul"},  // full mapping: i + combining dot above
        {"KELVIN K", "kelvin k"},          // U+212A
        {"GRÜẞE", "grüße"},
        {"ȺB", "ⱥb"},  // two bytes become three
        {"I", "i"},    // no Turkish dotless i
    };
    for (const auto& [text, lower] : cases) EXPECT_EQ(unicode_lower(text), lower) << text;
}

// Lower-casing runs between spaces and line ends separately must give the same bytes as
// ICU on the whole text, final sigma included.
TEST(UnicodeLower, agrees_with_icu_on_whole_random_texts) {
    static const char* const pieces[] = {"a",
                                         "B",
                                         " ",
                                         "\n",
                                         "\t",
                                         "\r",
                                         ".",
                                         "'",
                                         ":",
                                         "Σ",
                                         "σ",
                                         "ς",
                                         "İ",
                                         "K",
                                         "\xcc\x81" /* combining acute */,
                                         "\xcd\x85" /* ypogegrammeni */,
                                         "ẞ",
                                         "Ⱥ",
                                         "ǅ",
                                         "ΐ",
                                         "漢",
                                         "🙂",
                                         "Ω",
                                         "1",
                                         "ΣΑΣ"};
    std::mt19937 random(5);
    for (int round = 0; round < 20000; ++round) {
        std::string text;
        const int count = static_cast<int>(random() % 30);
        for (int k = 0; k < count; ++k) text += pieces[random() % std::size(pieces)];
        std::string expected;
        icu::UnicodeString::fromUTF8(text).toLower(icu::Locale::getRoot()).toUTF8String(expected);
        ASSERT_EQ(unicode_lower(text), expected) << testing::PrintToString(text);
    }
}

// Every character alone and between letters (where capital sigma is final or not) must
// lower-case exactly as ICU's CaseMap does.
TEST(UnicodeLower, agrees_with_icu_for_every_character) {
    for (UChar32 x = 0x80; x <= 0x10FFFF; ++x) {
        if (x >= 0xD800 && x <= 0xDFFF) continue;
        std::string alone;
        icu::UnicodeString(x).toUTF8String(alone);
        for (const std::string& text : {alone, "A" + alone + "b"}) {
            std::string expected;
            icu::UnicodeString::fromUTF8(text).toLower(icu::Locale::getRoot()).toUTF8String(expected);
            ASSERT_EQ(unicode_lower(text), expected) << std::hex << "U+" << x;
        }
    }
}

// A line can only lower-case into a character if it holds one of that character's sources;
// the search relies on this to skip lines, so check it for every code point.
TEST(LowerCaseSources, cover_every_character_that_lower_cases_into_another) {
    for (UChar32 x = 0; x <= 0x10FFFF; ++x) {
        if (x >= 0xD800 && x <= 0xDFFF) continue;
        icu::UnicodeString lower(x);
        lower.toLower(icu::Locale::getRoot());
        std::string source;
        icu::UnicodeString(x).toUTF8String(source);
        for (int32_t i = 0; i < lower.length();) {
            const UChar32 c = lower.char32At(i);
            i += U16_LENGTH(c);
            const auto sources = lower_case_sources(static_cast<char32_t>(c));
            ASSERT_NE(std::find(sources.begin(), sources.end(), source), sources.end())
                << std::hex << "U+" << x << " lower-cases into U+" << c;
        }
    }
    // Final sigma: capital sigma can become ς in context.
    const auto final_sigma = lower_case_sources(U'ς');
    EXPECT_NE(std::find(final_sigma.begin(), final_sigma.end(), "Σ"), final_sigma.end());
}

}  // namespace
}  // namespace zent
