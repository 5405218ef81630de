/*
 * Builds text in memory, one round of a loop at a time, by drawing words from two fixed tables
 * until the requested size in bytes is reached. The caller owns the random generator and its seed,
 * and generating moves it on, so later draws depend on the size asked for before. The tables and
 * the function sit in an unnamed namespace, so a source file that includes them gets its own copy.
 */
#pragma once
// A note as the benchmarks generate it: lines of common words, about 12% of them with
// non-ASCII words, and a dated page every 400 lines.
#include <iterator>
#include <random>
#include <string>

namespace {

const char* const ascii_words[] = {
    "the",    "of",      "and",    "to",     "in",      "is",      "that",   "it",     "was",    "for",    "on",
    "are",    "with",    "as",     "this",   "be",      "at",      "have",   "from",   "or",     "had",    "by",
    "word",   "but",     "what",   "some",   "we",      "can",     "out",    "other",  "were",   "all",    "there",
    "when",   "up",      "use",    "your",   "how",     "said",    "an",     "each",   "she",    "which",  "do",
    "their",  "time",    "if",     "will",   "way",     "about",   "many",   "then",   "them",   "write",  "would",
    "like",   "so",      "these",  "her",    "long",    "make",    "thing",  "see",    "him",    "two",    "has",
    "look",   "more",    "day",    "could",  "go",      "come",    "did",    "number", "sound",  "no",     "most",
    "people", "my",      "over",   "know",   "water",   "than",    "call",   "first",  "who",    "may",    "down",
    "side",   "been",    "now",    "find",   "Meeting", "Project", "TODO",   "Idea",   "Draft",  "Review", "notes",
    "garden", "kitchen", "budget", "travel", "reading", "Monday",  "Friday", "coffee", "bicycle"};

// Holds σοφια in both cases, which host_bench looks for with its non-ASCII query.
const char* const foreign_words[] = {"ΣΟΦΙΑ",     "σοφια", "Σίσυφος", "ΟΔΟΣ",   "λόγος", "Straße", "GRÜẞE",
                                     "Fußgänger", "Größe", "Привет",  "МОСКВА", "книга", "漢字",   "日本語",
                                     "東京",      "🙂",  "🎉",       "naïve",  "café",  "Ωμέγα"};

// About 88% plain ASCII lines and 12% lines with non-ASCII words, as real notes hold.
std::string generate_note(std::size_t bytes, std::mt19937& random) {
    std::string text;
    // The loop overshoots by at most its last round, which stays under 256 bytes, so the text
    // never reallocates.
    text.reserve(bytes + 256);
    std::uniform_int_distribution<std::size_t> ascii_pick(0, std::size(ascii_words) - 1);
    std::uniform_int_distribution<std::size_t> foreign_pick(0, std::size(foreign_words) - 1);
    std::uniform_int_distribution<int> percent(0, 99);
    std::uniform_int_distribution<int> words(3, 14);
    std::size_t line = 0;
    while (text.size() < bytes) {
        ++line;
        // Counts rounds, not newlines: a dated page is one round though it writes several lines,
        // and it draws nothing from the generator.
        if (line % 400 == 0) {
            text += "\n\n\nMonday 14 December 2026 09:15\n____________________________________________\n";
            continue;
        }
        if (line % 83000 == 0) text += "Zanzibar ";  // the rare word, about twenty times
        const bool foreign = percent(random) < 12;
        const int count = words(random);
        for (int k = 0; k < count; ++k) {
            if (k > 0) text += ' ';
            // Positions 1, 4, 7, 10 and 13 take the foreign words, so a line of 3 words has one
            // and a line of 14 has five.
            text += (foreign && k % 3 == 1) ? foreign_words[foreign_pick(random)] : ascii_words[ascii_pick(random)];
        }
        text += '\n';
    }
    return text;
}

}  // namespace
