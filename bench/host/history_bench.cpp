// history_bench [megabytes] [days] [panel|check]: the note's history on a generated note. Prints
// the cost a save pays for it, how much a day of typing adds to the store, how long a version
// from `days` back takes to rebuild, and what opening the panel and selecting a version ask
// of the host at that size and at 100 MB ("panel": only those). "check": what the damage
// check at open costs on a store of `megabytes`, beside reading the same file once.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <random>
#include <string>
#include <vector>

#include "generated_note.hpp"
#include "lib/store/app_state.hpp"
#include "lib/bridge/dispatcher.hpp"
#include "lib/history/history.hpp"
#include "lib/text/utf8.hpp"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;
using zent::TextChange;

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

std::uint64_t store_bytes(const std::string& path) {
    std::uint64_t total = 0;
    for (const char* side : {"", "-wal"}) {
        struct stat info {};
        if (::stat((path + side).c_str(), &info) == 0) total += static_cast<std::uint64_t>(info.st_size);
    }
    return total;
}

constexpr std::int64_t kHour = 60ll * 60 * 1000;

// Typing as autosave sends it: a few keys per save at a caret that wanders now and then,
// with some Backspaces and Enters. Offsets are UTF-16 units of `text`, kept in step.
// The whole text a history asks for when it stores one: a copy of the text as it stands then.
std::function<std::shared_ptr<const std::string>()> whole_of(const std::string& text) {
    return [&text] { return std::make_shared<const std::string>(text); };
}

class Typist {
public:
    Typist(std::string& text, std::mt19937& random) : text_(text), random_(random) { move(); }

    std::vector<TextChange> save_of(int keys) {
        std::uniform_int_distribution<int> percent(0, 99);
        if (percent(random_) < 2) move();
        std::string typed;
        std::uint64_t removed = 0;
        for (int k = 0; k < keys; ++k) {
            const int p = percent(random_);
            if (p < 8 && !typed.empty())
                typed.pop_back();
            else if (p < 8 && removed < caret_) {
                // A whole character.
                do ++removed;
                while (removed < caret_ && (static_cast<unsigned char>(text_[caret_ - removed]) & 0xC0) == 0x80);
            } else
                typed += p < 12 ? '\n' : static_cast<char>('a' + p % 26);
        }
        const std::uint64_t from = caret_ - removed;
        TextChange change{units_before(from), units_before(caret_), typed};
        text_.replace(from, removed, typed);
        caret_ = from + typed.size();
        return {change};
    }

private:
    void move() {
        // Somewhere in the last tenth of the note, at the start of a line.
        std::uniform_int_distribution<std::size_t> at(text_.size() - text_.size() / 10, text_.size() - 1);
        caret_ = text_.rfind('\n', at(random_));
        caret_ = caret_ == std::string::npos ? 0 : caret_ + 1;
        units_ = zent::utf16_length(std::string_view(text_).substr(0, caret_));
        units_at_ = caret_;
    }
    // Counted from the last known point, as the caret stays near it.
    std::uint64_t units_before(std::size_t byte) {
        if (byte < units_at_) {
            units_ -= zent::utf16_length(std::string_view(text_).substr(byte, units_at_ - byte));
        } else {
            units_ += zent::utf16_length(std::string_view(text_).substr(units_at_, byte - units_at_));
        }
        units_at_ = byte;
        return units_;
    }

    std::string& text_;
    std::mt19937& random_;
    std::size_t caret_ = 0;
    std::uint64_t units_ = 0;
    std::size_t units_at_ = 0;
};

struct Reply {
    bool ok = false;
    double ms = 0;
};

Reply call(zent::Dispatcher& dispatcher, const std::string& name, nlohmann::json args) {
    std::promise<bool> done;
    const auto start = Clock::now();
    dispatcher.dispatch(name, std::move(args), [&done](zent::Reply reply) { done.set_value(reply.ok); });
    const bool ok = done.get_future().get();
    return {ok, ms_since(start)};
}

// What the History panel asks of the host on a note of `megabytes` MB with 2,000 saves
// of typing behind it: the list, then the diff's older side.
void panel_figures(const std::string& folder, std::size_t megabytes, std::mt19937& random) {
    const std::string store = folder + "/panel-" + std::to_string(megabytes) + "/history.sqlite";
    zent::AppState state;
    state.directory() = folder;
    std::string text = generate_note(megabytes << 20, random);
    Typist typist(text, random);
    const std::string note = folder + "/notes.txt";
    {
        zent::HistoryOptions options;
        options.store_path = store;
        zent::History history(std::move(options));
        history.record_text(note, "r0", text);
        for (int save = 0; save < 2'000; ++save) {
            std::vector<TextChange> typed = typist.save_of(5);
            history.record_changes(note, "r" + std::to_string(save), "r" + std::to_string(save + 1), std::move(typed),
                                   text.size(), whole_of(text));
        }
    }
    // The note as it stands, as the app reads it at start.
    {
        std::FILE* file = std::fopen(note.c_str(), "wb");
        std::fwrite(text.data(), 1, text.size(), file);
        std::fclose(file);
    }
    // The version before the newest (what the panel shows first), and one further back.
    const nlohmann::json before_newest = {{"filename", "notes.txt"}, {"id", 2000}};
    const nlohmann::json further_back = {{"filename", "notes.txt"}, {"id", 1000}};
    std::vector<double> lists, whole, start_check, edit, edit_back, whole_warm;
    for (int round = 0; round < 5; ++round) {
        zent::HistoryOptions options;
        options.store_path = store;
        {
            // A fresh run of the app, asked before the note is read: the whole text.
            auto history = std::make_shared<zent::History>(options);
            zent::Dispatcher dispatcher(state, nullptr, 1);
            dispatcher.attach_history(history);
            lists.push_back(call(dispatcher, "list_versions", {{"filename", "notes.txt"}}).ms);
            whole.push_back(call(dispatcher, "read_version", before_newest).ms);
        }
        // A fresh run as the app starts: the note read, and found to be the newest version.
        auto history = std::make_shared<zent::History>(options);
        zent::Dispatcher dispatcher(state, nullptr, 1);
        dispatcher.attach_history(history);
        const auto reading = Clock::now();
        call(dispatcher, "read_file", {{"filename", "notes.txt"}, {"revision", "now"}});
        history->flush();
        start_check.push_back(ms_since(reading));
        nlohmann::json args = before_newest;
        args["base"] = "now";
        const Reply first = call(dispatcher, "version_changes", args);
        if (!first.ok) std::printf("version_changes failed\n");
        edit.push_back(first.ms);
        args = further_back;
        args["base"] = "now";
        edit_back.push_back(call(dispatcher, "version_changes", args).ms);
        whole_warm.push_back(call(dispatcher, "read_version", before_newest).ms);
    }
    char label[80];
    const auto print = [&](const char* what, const std::vector<double>& figures, const char* goal) {
        std::snprintf(label, sizeof label, "%zu MB: %s", megabytes, what);
        std::printf("%-58s %9.1f ms %10s\n", label, median(figures), goal);
    };
    print("open the panel: list_versions, 2,001 versions", lists, "<= 500 ms");
    print("select: the version before the newest, as the edit", edit, "");
    print("  one 1,000 saves further back, as the edit", edit_back, "");
    print("  the whole text of the first, before the note is read", whole, "");
    print("  the whole text of the first, after it", whole_warm, "");
    print("reading the note at start, with the history's check", start_check, "");
}

}  // namespace

// Drops the file's pages from the page cache, as after a reboot (clean pages only).
void evict(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    ::fdatasync(fd);
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    ::close(fd);
}

double read_whole_ms(const std::string& path) {
    const auto begin = Clock::now();
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    std::vector<char> buffer(1 << 20);
    while (fd >= 0 && ::read(fd, buffer.data(), buffer.size()) > 0) {
    }
    if (fd >= 0) ::close(fd);
    return ms_since(begin);
}

// The damage check an app start runs on its store, at `megabytes`: the first listing of a
// new History opens the store and checks it. Cold (not in the page cache) and warm, rounds
// alternating with a plain read of the file.
void check_figures(const std::string& folder, std::size_t megabytes, std::mt19937& random) {
    const std::string store = folder + "/check/history.sqlite";
    {
        zent::HistoryOptions options;
        options.store_path = store;
        options.budget_bytes = std::uint64_t{1} << 40;
        zent::History history(std::move(options));
        // Text that does not compress, so that the store reaches its size in whole texts.
        std::string text(8u << 20, ' ');
        for (std::size_t written = 0; written < (megabytes << 20); written += text.size()) {
            for (char& c : text) c = static_cast<char>('!' + random() % 90);
            history.record_text("/note", "", text);
            history.flush();
        }
    }
    std::printf("%-58s %9.1f MB %10s\n", "store", store_bytes(store) / 1048576.0, "");
    std::vector<double> open_ms[2], read_ms[2];
    for (int round = 0; round < 3; ++round) {
        for (int cold : {1, 0}) {
            if (cold != 0) evict(store);
            zent::HistoryOptions options;
            options.store_path = store;
            const auto begin = Clock::now();
            zent::History history(std::move(options));
            if (!history.versions("/note")) std::printf("the store was found damaged\n");
            open_ms[cold].push_back(ms_since(begin));
            if (cold != 0) evict(store);
            read_ms[cold].push_back(read_whole_ms(store));
        }
    }
    for (int cold : {1, 0}) {
        const char* how = cold != 0 ? "cold" : "warm";
        std::printf("%-58s %9.0f ms %10s\n", (std::string("open with the damage check, ") + how + " (median)").c_str(),
                    median(open_ms[cold]), "");
        std::printf("%-58s %9.0f ms %10s\n", (std::string("  reading the file once, ") + how).c_str(),
                    median(read_ms[cold]), "");
        std::printf("%-58s %9.2f x  %10s\n", "  ratio", median(open_ms[cold]) / median(read_ms[cold]), "");
    }
}

int main(int argc, char** argv) {
    const std::size_t megabytes = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 10;
    const int days = argc > 2 ? std::atoi(argv[2]) : 30;
    std::string folder = (fs::temp_directory_path() / "zent-history-bench-XXXXXX").string();
    if (::mkdtemp(folder.data()) == nullptr) return 1;
    std::mt19937 random(16);
    std::printf("note: %zu MB generated; history in a temporary folder\n\n", megabytes);
    std::printf("%-58s %12s %10s\n", "measure", "figure", "goal");
    if (argc > 3 && std::string(argv[3]) == "panel") {
        for (const std::size_t size : {megabytes, std::size_t{100}}) panel_figures(folder, size, random);
        fs::remove_all(folder);
        return 0;
    }
    if (argc > 3 && std::string(argv[3]) == "check") {
        check_figures(folder, megabytes, random);
        fs::remove_all(folder);
        return 0;
    }

    // ---- 1. what a change-form save pays, with and without a history, rounds alternating ----
    {
        zent::AppState state;
        state.directory() = folder;
        std::string text = generate_note(megabytes << 20, random);
        Typist typist(text, random);
        zent::HistoryOptions options;
        options.store_path = folder + "/save/history.sqlite";
        auto history = std::make_shared<zent::History>(std::move(options));
        zent::Dispatcher with(state, nullptr, 1), without(state, nullptr, 1);
        with.attach_history(history);
        const std::string start = text;
        std::vector<double> saves[2], recorded;
        for (zent::Dispatcher* dispatcher : {&with, &without}) {
            call(*dispatcher, "write_file", {{"filename", "notes.txt"}, {"content", start}});
            call(*dispatcher, "read_file", {{"filename", "notes.txt"}, {"revision", "r0"}});
        }
        // Both dispatchers save the same note in turn, each from its own base.
        std::string revision[2] = {"r0", "r0"};
        for (int round = 0; round < 60; ++round) {
            const std::vector<TextChange> changes = typist.save_of(5);
            nlohmann::json sent = nlohmann::json::array();
            for (const TextChange& c : changes) sent.push_back({c.from, c.to, c.insert});
            for (int side : {round % 2, 1 - round % 2}) {
                const std::string next = "r" + std::to_string(round + 1);
                const Reply reply =
                    call(side == 0 ? with : without, "update_file",
                         {{"filename", "notes.txt"}, {"base", revision[side]}, {"revision", next}, {"changes", sent}});
                if (!reply.ok) std::printf("a save failed in round %d\n", round);
                revision[side] = next;
                saves[side].push_back(reply.ms);
            }
        }
        // The part of a save spent on the history alone, on the saving thread.
        history->record_loaded(folder + "/other.txt", "b0", std::make_shared<const std::string>(text));
        for (int round = 0; round < 200; ++round) {
            const std::vector<TextChange> changes = typist.save_of(5);
            const auto begin = Clock::now();
            history->record_changes(folder + "/other.txt", "b" + std::to_string(round), "b" + std::to_string(round + 1),
                                    changes, text.size(), whole_of(text));
            recorded.push_back(ms_since(begin));
        }
        const auto flushing = Clock::now();
        history->flush();
        std::printf("%-58s %9.2f ms %10s\n", "change-form save at the note's size, with history (median)",
                    median(saves[0]), "");
        std::printf("%-58s %9.2f ms %10s\n", "the same save without history (median)", median(saves[1]), "");
        std::printf("%-58s %9.2f ms %10s\n", "  difference", median(saves[0]) - median(saves[1]), "<= 2 ms");
        std::printf("%-58s %9.4f ms %10s\n", "history's own part of a save, on the saving thread", median(recorded),
                    "<= 2 ms");
        std::printf("%-58s %9.2f ms %10s\n", "  the writer thread's time for those 200 (after the save)",
                    ms_since(flushing), "");
    }

    // ---- 2. a day of typing: 50,000 keys in 10,000 saves ----
    const std::string day_store = folder + "/day/history.sqlite";
    std::uint64_t checkpoint_bytes = 0, after_day = 0;
    {
        std::string text = generate_note(megabytes << 20, random);
        Typist typist(text, random);
        std::int64_t now = 1'700'000'000'000;
        {
            zent::HistoryOptions options;
            options.store_path = day_store;
            options.clock = [&now] { return now; };
            zent::History history(std::move(options));
            history.record_text("/note", "r0", text);
        }
        checkpoint_bytes = store_bytes(day_store);
        zent::HistoryOptions options;
        options.store_path = day_store;
        options.clock = [&now] { return now; };
        zent::History history(std::move(options));
        history.record_loaded("/note", "r0", std::make_shared<const std::string>(text));
        for (int save = 0; save < 10'000; ++save) {
            now += 5'000;
            std::vector<TextChange> typed = typist.save_of(5);
            history.record_changes("/note", "r" + std::to_string(save), "r" + std::to_string(save + 1),
                                   std::move(typed), text.size(), whole_of(text));
        }
        history.flush();
        after_day = store_bytes(day_store);
    }
    // Closed: the log is folded into the store.
    after_day = store_bytes(day_store);
    std::printf("%-58s %9.2f MB %10s\n", "a whole-text checkpoint of the note, compressed",
                checkpoint_bytes / 1048576.0, "");
    std::printf("%-58s %9.2f MB %10s\n", "store growth for a day of typing (50,000 keys)",
                (after_day - checkpoint_bytes) / 1048576.0, "<= 2 MB");

    // ---- 3. `days` days of such typing, thinned as it goes; rebuild the oldest versions ----
    {
        std::string text = generate_note(megabytes << 20, random);
        Typist typist(text, random);
        std::int64_t now = 1'700'000'000'000;
        zent::HistoryOptions options;
        options.store_path = folder + "/month/history.sqlite";
        options.clock = [&now] { return now; };
        zent::History history(std::move(options));
        history.record_text("/note", "r0", text);
        int named = 0;
        const auto simulating = Clock::now();
        // A working day of 8 hours: 10,000 saves about 3 s apart.
        for (int day = 0; day < days; ++day) {
            for (int save = 0; save < 10'000; ++save) {
                now += 2'880;
                std::vector<TextChange> typed = typist.save_of(5);
                history.record_changes("/note", "r" + std::to_string(named), "r" + std::to_string(named + 1),
                                       std::move(typed), text.size(), whole_of(text));
                ++named;
            }
            now += 16 * kHour;
            history.flush();
        }
        std::printf("%-58s %9.1f s  %10s\n", "  (simulating the month took)", ms_since(simulating) / 1000.0, "");
        const auto versions = history.versions("/note");
        if (!versions) {
            std::printf("history unavailable: %s\n", versions.error().c_str());
            return 1;
        }
        // The oldest day's versions: the slowest of them.
        const auto& list = versions.value();
        double slowest = 0, newest_worst = 0;
        std::size_t oldest_day = 0;
        for (const auto& version : list) {
            if (now - version.time < static_cast<std::int64_t>(days - 1) * 24 * kHour) continue;
            ++oldest_day;
            const auto start = Clock::now();
            const auto rebuilt = history.rebuild("/note", version.id);
            slowest = std::max(slowest, ms_since(start));
            if (!rebuilt)
                std::printf("version %lld: %s\n", static_cast<long long>(version.id), rebuilt.error().c_str());
        }
        // The last day is kept whole: its last version has the most change sets behind it.
        {
            const auto start = Clock::now();
            const auto rebuilt = history.rebuild("/note", list.front().id);
            newest_worst = ms_since(start);
            if (!rebuilt || rebuilt.value() != text) std::printf("the newest version does not rebuild exactly\n");
        }
        char label[80];
        std::snprintf(label, sizeof label, "rebuild a version from %d days back (slowest of %zu)", days, oldest_day);
        std::printf("%-58s %9.1f ms %10s\n", label, slowest, "<= 300 ms");
        std::printf("%-58s %9.1f ms %10s\n", "rebuild the day's last version (10,000 change sets)", newest_worst, "");
        std::printf("%-58s %9zu    %10s\n", "versions kept after thinning", list.size(), "");
        std::printf("%-58s %9.1f MB %10s\n", "store size", store_bytes(folder + "/month/history.sqlite") / 1048576.0,
                    "<= 500 MB");
    }

    for (const std::size_t size : {megabytes, std::size_t{100}}) panel_figures(folder, size, random);
    fs::remove_all(folder);
    return 0;
}
