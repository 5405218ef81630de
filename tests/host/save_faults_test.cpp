// Real faults on the real save path: a full disk, a failing fsync or rename, and a save
// killed with SIGKILL. The old note must survive byte for byte, or be wholly replaced.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "lib/store/note_store.hpp"
#include "test_support.hpp"

namespace zent {
namespace {

using testing::TempDir;
using Clock = std::chrono::steady_clock;

struct Finished {
    int status = -1;  // as from waitpid
    std::string out;
};

// Starts argv in its own process group with stdout captured.
struct Child {
    pid_t pid = -1;
    int out = -1;
};

Child start(const std::vector<std::string>& argv) {
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return {};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::setpgid(0, 0);
        ::dup2(pipe_fds[1], 1);
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 2);
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    ::setpgid(pid, pid);
    ::close(pipe_fds[1]);
    return {pid, pipe_fds[0]};
}

// Reads all output and waits, killing the group after the timeout.
Finished finish(Child child, std::chrono::seconds timeout = std::chrono::seconds(120)) {
    Finished run;
    const auto deadline = Clock::now() + timeout;
    char buffer[4096];
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            ::kill(-child.pid, SIGKILL);
            break;
        }
        pollfd p{child.out, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
        const ssize_t got = ::read(child.out, buffer, sizeof buffer);
        if (got <= 0) break;
        run.out.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(child.out);
    ::waitpid(child.pid, &run.status, 0);
    return run;
}

std::string driver() {
    const char* build = std::getenv("ZENT_BUILD_DIR");
    return std::string(build ? build : ".") + "/tests/host/save_driver";
}

bool strace_usable() {
    static const bool usable = [] {
        const Finished run = finish(start({"strace", "-f", "-o", "/dev/null", "true"}), std::chrono::seconds(20));
        return WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0;
    }();
    return usable;
}

std::vector<std::string> save_command(const TempDir& dir, const char* mode, char byte, std::size_t size) {
    return {driver(), dir.str(), "notes.txt", mode, std::string(1, byte), std::to_string(size)};
}

class SaveFaults : public ::testing::Test {
protected:
    void SetUp() override {
        if (!testing::exists(driver())) GTEST_SKIP() << "save_driver not built";
        old_note = std::string(std::size_t{8} << 20, 'A');
        testing::write_bytes(dir / "notes.txt", old_note);
    }
    TempDir dir;
    std::string old_note;
};

// The save driver's command line run under strace with one fault injected.
std::vector<std::string> under_strace(const char* inject, const std::vector<std::string>& command) {
    std::vector<std::string> argv = {"strace", "-f", "-o", "/dev/null", "-e", std::string("inject=") + inject};
    argv.insert(argv.end(), command.begin(), command.end());
    return argv;
}

// Waits (at most a minute) until a save has created its temporary file.
template <typename Poll>
void wait_for_temporary(const TempDir& dir, Poll poll) {
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    while (testing::temporaries_in(dir.path()).empty() && Clock::now() < deadline) std::this_thread::sleep_for(poll);
}

TEST_F(SaveFaults, injected_failures_keep_the_old_note_and_leave_no_temporary) {
    if (!strace_usable()) GTEST_SKIP() << "strace missing or ptrace not permitted";
    struct Case {
        const char* inject;
        const char* mode;
        std::string reply;
    } cases[] = {
        {"write:error=ENOSPC", "update", "No space left on device (os error 28)"},
        {"write:error=ENOSPC", "write", "No space left on device (os error 28)"},
        {"fsync:error=EIO", "update", "Input/output error (os error 5)"},
        {"fsync:error=EIO", "write", "Input/output error (os error 5)"},
        {"rename,renameat,renameat2:error=EIO", "update", "Input/output error (os error 5)"},
        {"fchmod:error=EPERM", "update", "Operation not permitted (os error 1)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.inject);
        const Finished run =
            finish(start(under_strace(c.inject, save_command(dir, c.mode, 'B', std::size_t{9} << 20))));
        ASSERT_TRUE(WIFEXITED(run.status)) << run.out;
        EXPECT_EQ(WEXITSTATUS(run.status), 1) << run.out;
        EXPECT_EQ(nlohmann::json::parse(run.out), (nlohmann::json{{"ok", false}, {"value", c.reply}}));
        EXPECT_TRUE(testing::read_bytes(dir / "notes.txt") == old_note) << "the old note changed";
        EXPECT_TRUE(testing::temporaries_in(dir.path()).empty());
    }
}

// A drop from another disk is copied; a copy that fails anywhere, mid-way included, takes
// its partial file with it and leaves the source whole.
TEST_F(SaveFaults, an_import_from_another_disk_that_fails_keeps_the_source_and_leaves_no_copy) {
    if (!strace_usable()) GTEST_SKIP() << "strace missing or ptrace not permitted";
    const auto other = testing::folder_on_another_disk(dir);
    if (!other) GTEST_SKIP() << "/dev/shm is missing or on the same disk";
    const std::string source = *other / "photo.png";
    const std::string pixels(std::size_t{8} << 20, 'p');
    testing::write_bytes(source, pixels);
    struct Case {
        const char* inject;
        std::string reply;
    } cases[] = {
        {"write:error=ENOSPC:when=3", "No space left on device (os error 28)"},  // the third of eight chunks
        {"fsync:error=EIO", "Input/output error (os error 5)"},
        {"rename,renameat,renameat2:error=EIO:when=2", "Input/output error (os error 5)"},  // the copy's own rename
        {"fsync:error=EIO:when=2", "Input/output error (os error 5)"},  // the folder, after the rename
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.inject);
        const Finished run = finish(start(under_strace(c.inject, {driver(), dir.str(), source, "move"})));
        ASSERT_TRUE(WIFEXITED(run.status)) << run.out;
        EXPECT_EQ(nlohmann::json::parse(run.out), (nlohmann::json{{"ok", false}, {"value", c.reply}}));
        EXPECT_TRUE(testing::read_bytes(source) == pixels) << "the source changed";
        EXPECT_TRUE(std::filesystem::is_empty(dir.path() / "media")) << "a partial copy is left";
    }
    const Finished run = finish(start({driver(), dir.str(), source, "move"}));
    EXPECT_EQ(nlohmann::json::parse(run.out), (nlohmann::json{{"ok", true}, {"value", dir / "media/photo.png"}}));
    EXPECT_TRUE(testing::read_bytes(dir / "media/photo.png") == pixels);
    EXPECT_FALSE(testing::exists(source));
}

TEST_F(SaveFaults, the_driver_saves_when_nothing_fails) {
    const Finished run = finish(start(save_command(dir, "update", 'B', 1000)));
    EXPECT_EQ(nlohmann::json::parse(run.out),
              (nlohmann::json{{"ok", true}, {"value", {{"message", "File updated successfully"}}}}));
    EXPECT_EQ(testing::read_bytes(dir / "notes.txt"), std::string(1000, 'B'));
}

// A save killed between writing its temporary file and renaming it: fsync is held up so
// the kill lands there every time.
TEST_F(SaveFaults, a_save_killed_before_its_rename_leaves_the_old_note_and_the_next_save_cleans_up) {
    if (!strace_usable()) GTEST_SKIP() << "strace missing or ptrace not permitted";
    Child child =
        start(under_strace("fsync:delay_enter=10000000", save_command(dir, "update", 'B', std::size_t{16} << 20)));
    wait_for_temporary(dir, std::chrono::milliseconds(2));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the write has finished by now
    ::kill(-child.pid, SIGKILL);
    const Finished killed = finish(child);
    EXPECT_TRUE(WIFSIGNALED(killed.status));
    EXPECT_TRUE(killed.out.empty()) << "no reply from a killed save";
    EXPECT_TRUE(testing::read_bytes(dir / "notes.txt") == old_note);
    ASSERT_EQ(testing::temporaries_in(dir.path()).size(), 1u) << "the killed save's temporary is still there";

    const Finished next = finish(start(save_command(dir, "update", 'C', 10)));
    EXPECT_EQ(WEXITSTATUS(next.status), 0) << next.out;
    EXPECT_EQ(testing::read_bytes(dir / "notes.txt"), "CCCCCCCCCC");
    EXPECT_TRUE(testing::temporaries_in(dir.path()).empty());
}

// Another program appends while our save is between its read and its rename (held up in
// fsync): the save that carries the version it read must replace nothing.
TEST_F(SaveFaults, a_change_between_the_read_and_the_rename_stops_a_checked_save) {
    if (!strace_usable()) GTEST_SKIP() << "strace missing or ptrace not permitted";
    AppState state;
    state.directory() = dir.str();
    Result<IdentifiedText> read = read_file_with_identity(state, "notes.txt");
    ASSERT_TRUE(read) << read.error();
    std::vector<std::string> command = save_command(dir, "update", 'B', 1000);
    command.push_back(read.value().identity);
    Child child = start(under_strace("fsync:delay_enter=1500000", command));
    wait_for_temporary(dir, std::chrono::milliseconds(2));
    {
        std::ofstream append(dir / "notes.txt", std::ios::binary | std::ios::app);
        append << "\nwritten by another program\n";
    }
    const Finished run = finish(child);
    EXPECT_EQ(nlohmann::json::parse(run.out),
              (nlohmann::json{{"ok", false}, {"value", "notes.txt changed on disk since it was last read"}}));
    EXPECT_TRUE(testing::read_bytes(dir / "notes.txt") == old_note + "\nwritten by another program\n");
    EXPECT_TRUE(testing::temporaries_in(dir.path()).empty());
}

// Another program appends in place (a log written with >>) after the check, while the
// rename is under way: what it wrote went into the version replaced, and is carried over
// after the saved text instead of lost.
TEST_F(SaveFaults, an_append_between_the_check_and_the_rename_is_carried_over) {
    if (!strace_usable()) GTEST_SKIP() << "strace missing or ptrace not permitted";
    AppState state;
    state.directory() = dir.str();
    Result<IdentifiedText> read = read_file_with_identity(state, "notes.txt");
    ASSERT_TRUE(read) << read.error();
    std::vector<std::string> command = save_command(dir, "update", 'B', 1000);
    command.push_back(read.value().identity);
    Child child = start(under_strace("rename:delay_enter=1500000", command));
    wait_for_temporary(dir, std::chrono::milliseconds(2));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    {
        std::ofstream append(dir / "notes.txt", std::ios::binary | std::ios::app);
        append << "\nwritten by another program\n";
    }
    const Finished run = finish(child);
    EXPECT_EQ(WEXITSTATUS(run.status), 0) << run.out;
    EXPECT_TRUE(testing::read_bytes(dir / "notes.txt") == std::string(1000, 'B') + "\n\nwritten by another program\n");
    EXPECT_TRUE(testing::temporaries_in(dir.path()).empty());
}

// Kills at moments that are not arranged: whatever the moment, the note is the old text or
// the new one, never a mix, and the next save leaves no temporary behind.
TEST_F(SaveFaults, saves_killed_at_any_moment_never_mix_old_and_new) {
    const std::string new_note(std::size_t{48} << 20, 'B');
    for (int delay_ms : {0, 5, 20, 60, 150}) {
        SCOPED_TRACE(delay_ms);
        testing::write_bytes(dir / "notes.txt", old_note);
        Child child = start(save_command(dir, "update", 'B', new_note.size()));
        wait_for_temporary(dir, std::chrono::microseconds(200));
        std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
        ::kill(-child.pid, SIGKILL);
        finish(child);
        const std::string seen = testing::read_bytes(dir / "notes.txt");
        EXPECT_TRUE(seen == old_note || seen == new_note) << "a mixed note of " << seen.size() << " bytes";

        const Finished next = finish(start(save_command(dir, "update", 'C', 10)));
        EXPECT_EQ(WEXITSTATUS(next.status), 0) << next.out;
        EXPECT_TRUE(testing::temporaries_in(dir.path()).empty());
    }
}

}  // namespace
}  // namespace zent
