#include "shell/gtk/asset_path.hpp"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <optional>

namespace zent {
namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// One pass only: "%252e" becomes the literal "%2e", never ".".
std::optional<std::string> percent_decode_once(std::string_view in) {
    std::string out;
    out.reserve(in.size());
    for (std::size_t i = 0; i < in.size(); ++i) {
        char c = in[i];
        if (c == '%') {
            if (i + 2 >= in.size()) return std::nullopt;
            int hi = hex_value(in[i + 1]), lo = hex_value(in[i + 2]);
            if (hi < 0 || lo < 0) return std::nullopt;
            c = static_cast<char>(hi * 16 + lo);
            i += 2;
        }
        if (c == '\0') return std::nullopt;
        out.push_back(c);
    }
    return out;
}

std::optional<std::string> real_path(const std::string& path) {
    char buffer[PATH_MAX];
    if (!::realpath(path.c_str(), buffer)) return std::nullopt;
    return std::string(buffer);
}

int open_beneath(int dir_fd, const std::string& relative) {
#ifdef SYS_openat2
    open_how how{};
    how.flags = O_RDONLY | O_CLOEXEC | O_NOCTTY;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    int fd = static_cast<int>(::syscall(SYS_openat2, dir_fd, relative.c_str(), &how, sizeof how));
    if (fd >= 0 || errno != ENOSYS) return fd;
#endif
    errno = ENOSYS;
    return -1;
}

}  // namespace

AssetFile open_asset(std::string_view encoded_path, const std::string& media_dir) {
    AssetFile refused;
    if (encoded_path.empty() || encoded_path.front() != '/') return refused;
    // The URL path is "/" followed by the whole file path encoded as one component.
    auto decoded = percent_decode_once(encoded_path.substr(1));
    if (!decoded || decoded->empty() || decoded->front() != '/') return refused;

    auto media_real = real_path(media_dir);
    if (!media_real) return refused;

    // The page names files by the media folder as the host reported it; accept that
    // spelling and the resolved one, then let the kernel resolve the rest beneath it.
    std::string relative;
    for (const std::string& base : {media_dir, *media_real}) {
        if (decoded->size() > base.size() + 1 && decoded->compare(0, base.size(), base) == 0 &&
            (*decoded)[base.size()] == '/') {
            relative = decoded->substr(base.size() + 1);
            break;
        }
    }
    if (relative.empty()) return refused;

    // Resolve symlinks first (an absolute link to another file in media/ is fine), then
    // open the resolved name beneath the folder with no symlinks allowed at all, so a
    // link swapped in between the two steps is refused rather than followed.
    auto file_real = real_path(*media_real + "/" + relative);
    if (!file_real || file_real->size() <= media_real->size() + 1 ||
        file_real->compare(0, media_real->size(), *media_real) != 0 || (*file_real)[media_real->size()] != '/')
        return refused;
    std::string beneath = file_real->substr(media_real->size() + 1);

    int dir_fd = ::open(media_real->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir_fd < 0) return refused;
    int fd = open_beneath(dir_fd, beneath);
    if (fd < 0 && errno == ENOSYS) fd = ::openat(dir_fd, beneath.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY);
    ::close(dir_fd);
    if (fd < 0) return refused;

    struct stat st{};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return refused;
    }
    return AssetFile{fd, static_cast<long long>(st.st_size), *decoded};
}

std::string image_content_type(std::string_view path) {
    auto dot = path.rfind('.');
    if (dot == std::string_view::npos) return "application/octet-stream";
    std::string ext;
    for (char c : path.substr(dot + 1)) ext.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c));
    if (ext == "png") return "image/png";
    if (ext == "jpg" || ext == "jpeg") return "image/jpeg";
    if (ext == "gif") return "image/gif";
    if (ext == "webp") return "image/webp";
    if (ext == "avif") return "image/avif";
    if (ext == "bmp") return "image/bmp";
    if (ext == "ico") return "image/x-icon";
    if (ext == "svg") return "image/svg+xml";
    return "application/octet-stream";
}

}  // namespace zent
