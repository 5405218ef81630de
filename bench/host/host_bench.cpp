// host_bench [megabytes]: generates a large note in a temporary folder, then times
// search_text beside `rg -i -F -n` on the same file, and scan_content_for_media.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "lib/store/app_state.hpp"
#include "lib/store/media.hpp"
#include "lib/store/note_store.hpp"
#include "lib/search/search.hpp"
#include "lib/text/utf8.hpp"
#include "generated_note.hpp"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Keeps the fastest run, as other load on the machine can only add time. The huge start value is
// replaced by the first run, so `runs` must be at least 1.
template <typename F>
double best_ms(int runs, F&& f) {
    double best = 1e300;
    for (int k = 0; k < runs; ++k) {
        const auto start = Clock::now();
        f();
        best = std::min(best, ms_since(start));
    }
    return best;
}

// `ms` is -1 after a failed run and 0 when no pipe could be made; main prints both as n/a.
struct Piped {
    double ms = 0;
    std::size_t lines = 0;
};

// Runs rg with its output drained through a pipe, as a terminal or program would read it.
Piped time_rg(const std::string& query, const std::string& file) {
    int fds[2];
    if (::pipe(fds) != 0) return {};
    // Started before the fork, so the figure includes starting the process and loading rg.
    const auto start = Clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(fds[1], 1);
        ::close(fds[0]);
        ::close(fds[1]);
        ::execlp("rg", "rg", "-i", "-F", "-n", "--", query.c_str(), file.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(fds[1]);
    Piped result;
    static char buffer[1 << 16];
    // The read returns 0 only once no write end is open, which is why the parent closes its own
    // copy first; with it open this loop would block forever. Draining comes before waitpid
    // because rg would stall on a full pipe while the parent waited for its exit.
    for (;;) {
        const ssize_t got = ::read(fds[0], buffer, sizeof buffer);
        if (got <= 0) break;
        result.lines += static_cast<std::size_t>(std::count(buffer, buffer + got, '\n'));
    }
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    result.ms = ms_since(start);
    // rg exits with 0 for matches and 1 for none, and both are valid timings. Higher codes are
    // errors, among them the child's 127 when rg could not be started.
    if (!WIFEXITED(status) || WEXITSTATUS(status) > 1) result.ms = -1;
    return result;
}

std::string visible_text(std::mt19937& random, const std::vector<std::string>& names) {
    std::string text;
    std::uniform_int_distribution<std::size_t> ascii_pick(0, std::size(ascii_words) - 1);
    int line = 0;
    while (text.size() < 4096) {
        ++line;
        for (int k = 0; k < 9; ++k) text += std::string(ascii_words[ascii_pick(random)]) + " ";
        if (line % 7 == 0) text += names[static_cast<std::size_t>(line) % names.size()];
        if (line % 11 == 0) text += "ΣΟΦΙΑ";
        text += '\n';
    }
    // The loop above ends at 4096 bytes or more, so this only cuts. The cut can fall inside a
    // two-byte Greek letter, and the next line then drops the half that is left, giving 4095
    // bytes.
    text.resize(4096);
    while (!zent::is_valid_utf8(text)) text.pop_back();
    return text;
}

}  // namespace

// Puts the note on disk first, since the searches and rg both read it from there, then either runs
// the profiling rounds and stops, or prints the search table followed by the media table.
int main(int argc, char** argv) {
    const std::size_t megabytes = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 100;
    // mkdtemp writes the real name over the XXXXXX in place, so `folder` may be built from this
    // string only after the call.
    std::string folder_pattern = (fs::temp_directory_path() / "zent-bench-XXXXXX").string();
    if (::mkdtemp(folder_pattern.data()) == nullptr) return 1;
    const fs::path folder = folder_pattern;
    const std::string note_path = (folder / "notes.txt").string();

    std::mt19937 random(2026);
    // A second argument names a note to reuse between runs (generated once if missing).
    const std::string cached = argc > 2 ? argv[2] : "";
    // A reused note keeps its own size, and `megabytes` then only labels the output, so pass the
    // value it was generated with. The generator is not advanced on this path, so the visible text
    // drawn for the media scan differs from that of a run that generates the note.
    if (!cached.empty() && fs::exists(cached)) {
        fs::copy_file(cached, note_path);
    } else {
        const std::string note = generate_note(megabytes << 20, random);
        // The temporary stream is closed at the end of the statement, so the file is written out
        // before anything reads it.
        std::ofstream(note_path, std::ios::binary) << note;
        if (!cached.empty()) std::ofstream(cached, std::ios::binary) << note;
    }
    // Searches only, for profiling: host_bench MB NOTE QUERY
    if (argc > 3) {
        zent::AppState only;
        only.directory() = folder.string();
        // Prints every round instead of the best, so a slower first round stays visible. A failed
        // search shows as 0 matches.
        for (int k = 0; k < 10; ++k) {
            const auto start = Clock::now();
            auto result = zent::search_text(only, "notes.txt", argv[3], zent::CaseMode::Insensitive);
            std::printf("%s: %llu matches, %.1f ms", argv[3],
                        static_cast<unsigned long long>(result ? result.value().total_matches : 0), ms_since(start));
            zent::SearchOptions first_page;
            first_page.page = zent::SearchPage{0, 200};
            const auto page_start = Clock::now();
            (void)zent::search_text(only, "notes.txt", argv[3], zent::CaseMode::Insensitive, first_page);
            std::printf("; first page %.1f ms\n", ms_since(page_start));
        }
        fs::remove_all(folder);
        return 0;
    }
    // The shell returns a nonzero status when rg is not installed; the rg columns then read n/a
    // and the other figures are still measured.
    const bool have_rg = std::system("rg --version >/dev/null 2>&1") == 0;

    zent::AppState state;
    state.directory() = folder.string();
    std::string scratch;
    const double read_ms = best_ms(5, [&] { (void)zent::read_whole_file(note_path, scratch); });
    scratch = std::string();

    const int runs = 9;
    std::printf(
        "\nsearch_text on a %zu MB note: best of %d, alternating with rg -i -F -n (whose output is\n"
        "drained through a pipe); ours is the call until its result is ready, and searches a\n"
        "note this large as two halves on two threads (rg searches one file on one)\n",
        megabytes, runs);
    std::printf("  page-cache read of the whole note: %.1f ms\n", read_ms);
    std::printf(
        "  page ms: the find box's paged call (the first 200 matches and the count of all, one pass\n"
        "  on one thread)\n\n");
    std::printf("  %-22s %-15s %10s %10s %10s %8s %10s\n", "query", "kind", "matches", "ours ms", "rg ms", "ours/rg",
                "page ms");
    zent::SearchOptions first_page;
    first_page.page = zent::SearchPage{0, 200};
    // zanzibar is lower case while the note has it capitalised, so the queries depend on the
    // case-insensitive mode. time is in the common word table, and σοφια is in the foreign one.
    struct Query {
        const char* kind;
        const char* text;
    } queries[] = {{"rare ASCII", "zanzibar"}, {"frequent ASCII", "time"}, {"non-ASCII", "σοφια"}};
    for (const Query& q : queries) {
        // Runs alternate between ours and rg so that both see the same load on a shared machine.
        std::uint64_t matches = 0;
        double ours = 1e300;
        // -1 stands for no figure. As the minimum is kept below, a single failed rg run also
        // leaves -1 here.
        double rg = have_rg ? 1e300 : -1;
        double paged = 1e300;
        for (int k = 0; k < runs; ++k) {
            // The call until its result is ready; freeing the result afterwards is not timed.
            const auto start = Clock::now();
            auto result = zent::search_text(state, "notes.txt", q.text, zent::CaseMode::Insensitive);
            // The clock is read while `result` is still alive; it is freed at the end of the
            // round, after the other two timings.
            ours = std::min(ours, ms_since(start));
            matches = result ? result.value().total_matches : 0;
            if (have_rg) rg = std::min(rg, time_rg(q.text, note_path).ms);
            // This call's result is a temporary that is destroyed at the semicolon, so the page
            // figure includes freeing it.
            const auto page_start = Clock::now();
            (void)zent::search_text(state, "notes.txt", q.text, zent::CaseMode::Insensitive, first_page);
            paged = std::min(paged, ms_since(page_start));
        }
        // printf pads by bytes; pad the query by characters so the columns line up.
        std::string shown = q.text;
        // For σοφια, 5 characters in 10 bytes, this adds 17 spaces, where %-22s would add 12. The
        // min keeps the unsigned subtraction from wrapping when a query is longer than 22
        // characters.
        shown.append(22 - std::min<std::size_t>(22, zent::code_points(q.text).size()), ' ');
        if (rg > 0)
            std::printf("  %s %-15s %10llu %10.1f %10.1f %7.2fx %10.1f\n", shown.c_str(), q.kind,
                        static_cast<unsigned long long>(matches), ours, rg, ours / rg, paged);
        else
            std::printf("  %s %-15s %10llu %10.1f %10s %8s %10.1f\n", shown.c_str(), q.kind,
                        static_cast<unsigned long long>(matches), ours, "n/a", "n/a", paged);
    }

    std::printf("\nscan_content_for_media on a 4 KB visible text (median of 21 batches)\n\n");
    std::printf("  %-14s %12s %12s\n", "media entries", "matches", "us per call");
    for (int entries : {50, 500}) {
        // Each count gets a directory of its own, set50 or set500, so the files of one round are
        // not in the folder scanned by the other.
        const fs::path media = folder / ("set" + std::to_string(entries)) / "media";
        fs::create_directories(media);
        std::vector<std::string> names;
        for (int k = 0; k < entries; ++k) {
            char name[64];
            // Zero padding gives every name the same 22 characters, such as
            // Photo_0007_holiday.png, so name length does not vary between the two counts.
            std::snprintf(name, sizeof name, "Photo_%04d_holiday.png", k);
            names.emplace_back(name);
            std::ofstream(media / name) << "x";
        }
        const std::string text = visible_text(random, names);
        zent::AppState scan_state;
        // The state points at the parent of the media folder, not at the folder itself.
        scan_state.directory() = (folder / ("set" + std::to_string(entries))).string();
        std::size_t matches = 0;
        std::vector<double> per_call;
        for (int batch = 0; batch < 21; ++batch) {
            const int calls = 200;
            const auto start = Clock::now();
            for (int k = 0; k < calls; ++k) {
                auto result = zent::scan_content_for_media(scan_state, text);
                matches = result ? result.value().matches.size() : 0;
            }
            // Milliseconds per batch become microseconds per call: a batch of 3 ms gives 3 * 1000
            // / 200 = 15. Freeing each result is part of the time.
            per_call.push_back(ms_since(start) * 1000.0 / calls);
        }
        std::sort(per_call.begin(), per_call.end());
        // With 21 sorted batches, index 10 is the exact middle, so a few disturbed batches do not
        // move the figure.
        std::printf("  %-14d %12zu %12.1f\n", entries, matches, per_call[per_call.size() / 2]);
    }
    std::printf("\n");
    fs::remove_all(folder);
    return 0;
}
