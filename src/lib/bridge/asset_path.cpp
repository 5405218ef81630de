#include "lib/bridge/asset_path.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <optional>

#include "lib/os/os.hpp"
#include "lib/text/utf8.hpp"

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

// What follows base + "/" in path; none unless path lies strictly below base.
std::optional<std::string> below(const std::string& path, const std::string& base) {
    if (path.size() > base.size() + 1 && path.compare(0, base.size(), base) == 0 && path[base.size()] == '/')
        return path.substr(base.size() + 1);
    return std::nullopt;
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
    std::optional<std::string> relative = below(*decoded, media_dir);
    if (!relative) relative = below(*decoded, *media_real);
    if (!relative) return refused;

    // Resolve symlinks first (an absolute link to another file in media/ is fine), then
    // open the resolved name beneath the folder with no symlinks allowed at all, so a
    // link swapped in between the two steps is refused rather than followed.
    auto file_real = real_path(*media_real + "/" + *relative);
    const std::optional<std::string> beneath = file_real ? below(*file_real, *media_real) : std::nullopt;
    if (!beneath) return refused;

    int dir_fd = ::open(media_real->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir_fd < 0) return refused;
    int fd = os::open_beneath(dir_fd, beneath->c_str());
    if (fd < 0 && errno == ENOSYS)
        fd = ::openat(dir_fd, beneath->c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK);
    ::close(dir_fd);
    if (fd < 0) return refused;

    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return refused;
    }
    return AssetFile{fd, static_cast<long long>(st.st_size), *decoded};
}

std::string image_content_type(std::string_view path) {
    auto dot = path.rfind('.');
    if (dot == std::string_view::npos) return "application/octet-stream";
    std::string ext(path.substr(dot + 1));
    ascii_lower(ext.data(), ext.size(), ext.data());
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

std::string ui_content_type(std::string_view path) {
    auto ends = [&](std::string_view s) {
        return path.size() >= s.size() && path.compare(path.size() - s.size(), s.size(), s) == 0;
    };
    if (ends(".html")) return "text/html; charset=utf-8";
    if (ends(".js") || ends(".mjs")) return "text/javascript; charset=utf-8";
    if (ends(".css")) return "text/css; charset=utf-8";
    if (ends(".json")) return "application/json";
    if (ends(".woff2")) return "font/woff2";
    if (ends(".woff")) return "font/woff";
    if (ends(".ttf")) return "font/ttf";
    return image_content_type(path);
}

AssetAnswer serve_asset(std::string_view uri, std::string_view encoded_path, const std::string& media_dir) {
    AssetAnswer answer;
    if (uri.rfind("asset://localhost/", 0) != 0) return answer;
    answer.file = open_asset(encoded_path, media_dir);
    if (answer.file.fd < 0) return answer;
    answer.status = 200;
    answer.content_type = image_content_type(answer.file.path);
    return answer;
}

}  // namespace zent
