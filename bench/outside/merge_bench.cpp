// merge_bench [megabytes...]: times a clean three-way merge of a note with edits at both
// ends (the editor's at the top, another program's append at the end) through merge_file,
// the command the page calls, beside GNU diff3 -m on the same three files. Wall time and
// CPU time both: on a shared, loaded machine the wall time mostly measures the others.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "lib/store/app_state.hpp"
#include "lib/text/merge.hpp"
#include "lib/store/note_store.hpp"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Counts the CPU time of all threads of this process but not of its children, so diff3 runs never
// leak into merge_file's figure.
double cpu_ms() {
    timespec now{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
}

// Adds user and system time, because the process clock behind cpu_ms counts both too; timeval
// holds microseconds, hence the different divisor.
double rusage_ms(const rusage& usage) {
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
}

struct Timing {
    double wall = 0;
    double cpu = 0;
};

std::string note_of(std::size_t bytes) {
    std::string note;
    note.reserve(bytes + 200);
    for (std::size_t i = 0; note.size() < bytes; ++i) {
        note += std::to_string(i);
        note += i % 7 ? " meeting notes: the quick brown fox jumps over the lazy dog " : " Grüße, naïve café 🙂 ";
        note += std::to_string(i % 97);
        note += '\n';
    }
    return note;
}

void write(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

Timing diff3_ms(const fs::path& ours, const fs::path& base, const fs::path& theirs) {
    std::fflush(stdout);  // else the child's copy of the buffered table is written again
    const auto start = Clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
        // The merged text is discarded, so it neither mixes with the table nor adds terminal
        // output to the time.
        std::freopen("/dev/null", "w", stdout);
        ::execlp("diff3", "diff3", "-m", ours.c_str(), base.c_str(), theirs.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    // wait4 reports this one child's usage, whereas RUSAGE_CHILDREN would add up the earlier
    // rounds.
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    // diff3 exits with 1 for conflicts, which is still a finished merge. Higher values, including
    // the 127 from a failed exec, yield -1 for both times.
    if (!WIFEXITED(status) || WEXITSTATUS(status) > 1) return {-1, -1};
    return {ms_since(start), rusage_ms(usage)};
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::size_t> sizes;
    for (int i = 1; i < argc; ++i) sizes.push_back(std::strtoull(argv[i], nullptr, 10));
    if (sizes.empty()) sizes = {10, 100};
    const fs::path folder = fs::temp_directory_path() / ("zent-merge-bench-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    constexpr int kRounds = 5;
    std::printf("%-8s %16s %16s %14s %14s %10s %10s\n", "note", "merge_file wall", "merge_file cpu", "diff3 -m wall",
                "diff3 -m cpu", "cpu ratio", "goal 10MB");
    for (const std::size_t megabytes : sizes) {
        // A megabyte here is 10^6 bytes, so the argument 10 asks for 10,000,000.
        const std::string base = note_of(megabytes * 1000 * 1000);
        const std::string ours = "a line typed at the top\n" + base;
        const std::string theirs = base + "a line appended by another program\n";
        write(folder / "base.txt", base);
        write(folder / "ours.txt", ours);
        // The other program's version takes the name that merge_file is given below, while base
        // and ours are passed to it as strings; diff3 reads all three from disk.
        write(folder / "notes.txt", theirs);
        zent::AppState state;
        state.directory() = folder.string();
        std::vector<double> ours_ms, ours_cpu, reference_ms, reference_cpu;
        // Alternating rounds, so load on the machine hits both alike.
        for (int round = 0; round < kRounds; ++round) {
            const auto start = Clock::now();
            const double cpu_start = cpu_ms();
            zent::Result<zent::FollowedFile> merged = zent::merge_file(state, "notes.txt", base, ours);
            // Both clocks are read before the result is checked, so the check costs nothing in the
            // figures.
            ours_cpu.push_back(cpu_ms() - cpu_start);
            ours_ms.push_back(ms_since(start));
            if (!merged || merged.value().conflicts != 0 || merged.value().changes.size() != 1) {
                std::fprintf(stderr, "merge_bench: the merge was not the clean one expected\n");
                return 1;
            }
            const Timing reference = diff3_ms(folder / "ours.txt", folder / "base.txt", folder / "notes.txt");
            reference_ms.push_back(reference.wall);
            reference_cpu.push_back(reference.cpu);
        }
        // Takes a copy, so sorting leaves the caller's rounds in order. With five rounds it picks
        // index 2, the third smallest, which one slow round cannot drag far.
        const auto median = [](std::vector<double> values) {
            std::sort(values.begin(), values.end());
            return values[values.size() / 2];
        };
        const double cpu = median(ours_cpu);
        const double reference = median(reference_cpu);
        // The ratio is merge_file's CPU time over diff3's: 40 ms against 80 ms prints 0.500. It
        // prints 0.000 when diff3's median is the -1 of failed runs. The goal looks at
        // merge_file's median wall time, and only for the 10 MB note.
        std::printf("%5zu MB %16.1f %16.1f %14.1f %14.1f %10.3f %10s\n", megabytes, median(ours_ms), cpu,
                    median(reference_ms), reference, reference > 0 ? cpu / reference : 0.0,
                    megabytes == 10 ? (median(ours_ms) <= 300 ? "met" : "MISSED") : "-");
    }
    fs::remove_all(folder);
    return 0;
}
