// The calls the core makes outside POSIX keep one contract, whichever implementation of
// them the core was built with (the test suite runs these against both).
#include "lib/os/os.hpp"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "lib/base/os_error.hpp"
#include "test_support.hpp"

namespace zent {
namespace {

TEST(Os, error_texts_are_the_systems_own_words) {
    // error_description gives the words alone, and os_error_text adds the number in brackets. The
    // store's messages use the longer form.
    EXPECT_EQ(os::error_description(ENOENT), "No such file or directory");
    EXPECT_EQ(os_error_text(EACCES), "Permission denied (os error 13)");
    EXPECT_EQ(os_error_text(EEXIST), "File exists (os error 17)");
}

TEST(Os, the_last_byte_is_found_wherever_it_is) {
    // In "a\nb\nc" the line feeds are at 1 and 3, so 3 is expected. A search from the front would
    // give 1, and 0 instead of 999 for the thousand line feeds.
    const struct {
        std::string text;
        long expected;  // offset, or -1 for none
    } cases[] = {
        {"", -1}, {"abc", -1}, {"\n", 0}, {"\nabc", 0}, {"abc\n", 3}, {"a\nb\nc", 3}, {std::string(1000, '\n'), 999},
    };
    for (const auto& c : cases) {
        const void* found = os::find_last_byte(c.text.data(), '\n', c.text.size());
        // A null result becomes -1, which keeps "not found" apart from a hit at offset 0.
        const long offset = found ? static_cast<const char*>(found) - c.text.data() : -1;
        EXPECT_EQ(offset, c.expected) << '"' << c.text.substr(0, 10) << '"';
    }
    // The literal is split because a hex escape takes every hex digit that follows, and 'b' is
    // one.
    const std::string high =
        "a\xff"
        "b";
    // Where char is signed the stored byte reads as -1, so it matches 0xff only if bytes are
    // compared as unsigned.
    EXPECT_EQ(os::find_last_byte(high.data(), 0xff, high.size()), high.data() + 1);
}

TEST(Os, renaming_never_replaces_a_file_that_is_there) {
    testing::TempDir dir;
    testing::write_bytes(dir / "from", "new");
    testing::write_bytes(dir / "taken", "old");
    errno = 0;
    EXPECT_EQ(os::rename_no_replace((dir / "from").c_str(), (dir / "taken").c_str()), -1);
    EXPECT_EQ(errno, EEXIST) << std::strerror(errno);
    EXPECT_EQ(testing::read_bytes(dir / "taken"), "old");

    // The same source is renamed again, so the refused attempt must have left it in place.
    ASSERT_EQ(os::rename_no_replace((dir / "from").c_str(), (dir / "free").c_str()), 0) << std::strerror(errno);
    EXPECT_EQ(testing::read_bytes(dir / "free"), "new");
    EXPECT_FALSE(testing::exists(dir / "from"));
}

TEST(Os, opening_beneath_a_folder_stays_in_it_or_says_it_cannot) {
    testing::TempDir dir;
    std::filesystem::create_directory(dir / "inside");
    testing::write_bytes(dir / "inside/file", "x");
    testing::write_bytes(dir / "outside", "x");
    std::filesystem::create_symlink(dir / "inside/file", dir / "inside/link");
    const int folder = ::open((dir / "inside").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    const int fd = os::open_beneath(folder, "file");
    // Failing is allowed only with ENOSYS, which tells the caller that this system offers no such
    // call. Any other error on a plain file inside the folder is a failure.
    if (fd < 0) {
        EXPECT_EQ(errno, ENOSYS);
    } else {
        ::close(fd);
        // The target of "link" lies inside the folder, and it is refused all the same.
        for (const char* refused : {"../outside", "link", "/etc/passwd"}) {
            const int other = os::open_beneath(folder, refused);
            EXPECT_LT(other, 0) << refused;
            if (other >= 0) ::close(other);
        }
    }
    ::close(folder);
}

// A child process asks for the lock: whether anyone, this process included, holds it.
bool held_elsewhere(const std::filesystem::path& path) {
    // The child opens the file for itself, as an unrelated program would. It reports through its
    // exit status: 0 when the lock was refused with EWOULDBLOCK, 1 when it got the lock or failed
    // otherwise. _exit keeps it from running the test program's own shutdown.
    const pid_t child = ::fork();
    if (child == 0) {
        const int fd = os::open_locked(path.c_str());
        ::_exit(fd < 0 && errno == EWOULDBLOCK ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    // A child that died from a signal counts as "not held", so a crash cannot pass for a lock.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(Os, a_lock_keeps_out_a_second_holder_in_this_process_and_others_until_closed) {
    testing::TempDir dir;
    const auto path = dir / "store.lock";
    const int first = os::open_locked(path.c_str());
    ASSERT_GE(first, 0) << std::strerror(errno);
    EXPECT_TRUE(held_elsewhere(path));

    errno = 0;
    // POSIX record locks would fail here twice: they let the same process in again, and closing
    // the second descriptor would drop the first one's lock. The child's try below checks the
    // latter.
    EXPECT_EQ(os::open_locked(path.c_str()), -1) << "a second holder in the same process";
    EXPECT_EQ(errno, EWOULDBLOCK) << std::strerror(errno);
    EXPECT_TRUE(held_elsewhere(path)) << "the refused second try left the first's lock in place";

    os::close_locked(first);
    EXPECT_FALSE(held_elsewhere(path));
    const int again = os::open_locked(path.c_str());
    EXPECT_GE(again, 0) << std::strerror(errno);
    os::close_locked(again);
}

}  // namespace
}  // namespace zent
