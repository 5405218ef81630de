#pragma once
// Real files in a fresh temporary folder per test, and a synchronous way to call commands.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "lib/store/app_state.hpp"
#include "lib/bridge/dispatcher.hpp"
#include "lib/text/merge.hpp"
#include "lib/text/utf8.hpp"

namespace zent::testing {

namespace fs = std::filesystem;

// A temporary folder on the build's own disk (not tmpfs, so fsync and rename are real).
class TempDir {
public:
    TempDir() : TempDir(default_base()) {}
    // A folder below base, e.g. on another file system.
    explicit TempDir(const fs::path& base) {
        fs::create_directories(base);
        std::string pattern = (base / "zent-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~TempDir() {
        std::error_code ignored;
        fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ignored);
        fs::remove_all(path_, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const fs::path& path() const { return path_; }
    std::string str() const { return path_.string(); }
    std::string operator/(const std::string& name) const { return (path_ / name).string(); }

private:
    static fs::path default_base() {
        const char* build = std::getenv("ZENT_BUILD_DIR");
        return build ? fs::path(build) / "test-tmp" : fs::temp_directory_path();
    }
    fs::path path_;
};

// A folder on /dev/shm, a tmpfs: a disk of its own that no rename reaches from the test
// folder. Empty when there is none.
inline std::unique_ptr<TempDir> folder_on_another_disk(const TempDir& here) {
    struct stat shm, local;
    if (::stat("/dev/shm", &shm) != 0 || ::stat(here.str().c_str(), &local) != 0 || shm.st_dev == local.st_dev)
        return nullptr;
    return std::make_unique<TempDir>("/dev/shm");
}

// The kinds of entry that are not regular files, each made at path by make(path).
struct SpecialFile {
    const char* kind;
    mode_t type;  // as lstat reports it
    bool (*make)(const std::string& path);
};
inline const std::vector<SpecialFile>& special_files() {
    static const std::vector<SpecialFile> kinds = {
        {"a FIFO", S_IFIFO, [](const std::string& path) { return ::mkfifo(path.c_str(), 0644) == 0; }},
        {"a socket", S_IFSOCK,
         [](const std::string& path) {
             sockaddr_un address{};
             address.sun_family = AF_UNIX;
             if (path.size() >= sizeof address.sun_path) return false;
             path.copy(address.sun_path, path.size());
             const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
             const bool bound = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
             if (fd >= 0) ::close(fd);
             return bound;
         }},
        // A device that never ends, reached through a link as a user might set one up.
        {"a link to a character device", S_IFLNK,
         [](const std::string& path) { return ::symlink("/dev/zero", path.c_str()) == 0; }},
    };
    return kinds;
}

inline bool is_kind(const std::string& path, const SpecialFile& kind) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 && (st.st_mode & S_IFMT) == kind.type;
}

// A fixture whose app state works in a fresh temporary folder.
class InTempFolder : public ::testing::Test {
protected:
    void SetUp() override { state.directory() = dir.str(); }
    TempDir dir;
    AppState state;
};

inline void write_bytes(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

inline std::string read_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

inline bool exists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

// Names in a folder that look like a save's temporary file.
inline std::vector<std::string> temporaries_in(const fs::path& folder) {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().filename().string().find(".zent-tmp-") != std::string::npos)
            found.push_back(entry.path().filename().string());
    return found;
}

struct CallOutcome {
    Reply reply;
    Dispatched dispatched = Dispatched::Handled;
    bool replied_before_return = false;
    int reply_count = 0;
};

// Sends one call and waits (bounded) for its reply; counts replies to catch doubles.
inline CallOutcome call(Dispatcher& dispatcher, const std::string& name,
                        nlohmann::json args = nlohmann::json::object()) {
    auto promise = std::make_shared<std::promise<Reply>>();
    auto count = std::make_shared<std::atomic<int>>(0);
    auto future = promise->get_future();
    CallOutcome outcome;
    outcome.dispatched = dispatcher.dispatch(name, std::move(args), [promise, count](Reply reply) {
        if (count->fetch_add(1) == 0) promise->set_value(std::move(reply));
    });
    outcome.replied_before_return = future.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    if (future.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
        ADD_FAILURE() << "no reply to " << name;
        return outcome;
    }
    outcome.reply = future.get();
    inline_shared_text(outcome.reply);
    dispatcher.wait_idle();
    outcome.reply_count = count->load();
    return outcome;
}

// The page's offsets: UTF-16 units.
inline std::u16string utf16(std::string_view text) {
    std::u16string out;
    for (char32_t c : code_points(text)) {
        if (c >= 0x10000) {
            out += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
            out += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            out += static_cast<char16_t>(c);
        }
    }
    return out;
}

// Applies edits the way the page does: UTF-16 offsets of the older text, last first.
inline std::u16string apply_edits(std::string_view before, const std::vector<TextChange>& edits) {
    std::u16string text = utf16(before);
    for (auto edit = edits.rbegin(); edit != edits.rend(); ++edit)
        text.replace(edit->from, edit->to - edit->from, utf16(edit->insert));
    return text;
}

}  // namespace zent::testing
