#pragma once
// The no-replace rename for a file system or system that cannot refuse by itself: look,
// then rename. Not atomic against other programs; callers hold their lock against their own.
#include <stdio.h>
#include <sys/stat.h>

#include <cerrno>

namespace zent::os {

inline int check_then_rename(const char* from, const char* to) {
    struct stat st;
    if (::lstat(to, &st) == 0) {
        errno = EEXIST;
        return -1;
    }
    return ::rename(from, to);
}

}  // namespace zent::os
