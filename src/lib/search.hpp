#pragma once
// search_text: every occurrence of a query in a file of the working directory, by line.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app_state.hpp"
#include "result.hpp"

namespace zent {

struct SearchMatch {
    std::uint64_t line_number = 0;  // 1-based
    std::uint64_t start_char = 0;   // UTF-8 bytes: line offset plus position in the searched form
    std::uint64_t end_char = 0;     // start_char plus the byte length of the query as received
    std::string line_content;       // the stored line, without its line end
};

struct SearchResult {
    std::vector<SearchMatch> matches;
    std::uint64_t total_matches = 0;
};

void to_json(nlohmann::json& j, const SearchMatch& match);
void to_json(nlohmann::ordered_json& j, const SearchMatch& match);
void to_json(nlohmann::json& j, const SearchResult& result);
void to_json(nlohmann::ordered_json& j, const SearchResult& result);

enum class CaseMode { Insensitive, Sensitive };

Result<SearchResult> search_text(AppState& state, std::string_view filename, std::string_view query, CaseMode mode);

// The search itself over text already in memory (whole lines); for tests and the benchmark.
SearchResult search_in_text(std::string_view text, std::string_view query, CaseMode mode);

}  // namespace zent
