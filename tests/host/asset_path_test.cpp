// What asset:// serves: a regular file below the media folder, named by its encoded path,
// and nothing else; and the content types both schemes answer with.
#include "lib/bridge/asset_path.hpp"

#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "test_support.hpp"

namespace zent {
namespace {

namespace fs = std::filesystem;

// Encodes a whole path as one URL component, as the page's convertFileSrc does.
std::string encoded(const std::string& path) {
    static const char* hex = "0123456789ABCDEF";
    // The first slash belongs to the URL; the path's own slashes are escaped, so "/m/a b.png"
    // becomes "/%2Fm%2Fa%20b.png".
    std::string out = "/";
    // Bytes are read as unsigned: with a signed char, one above 0x7F would be negative, which
    // std::isalnum does not accept and which would make c >> 4 a negative index into hex.
    for (unsigned char c : path) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            out.push_back(static_cast<char>(c));
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// The files outside the media folder really exist, so when a test sees one refused, the reason
// cannot be that it is missing.
class AssetPath : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(media + "/sub/deeper");
        // This folder's path begins with the very characters of the media folder's path, so a
        // prefix comparison that ignores the separator would let its file through.
        fs::create_directories(zent + "/media-evil");
        testing::write_bytes(media + "/cat.png", "png!");
        testing::write_bytes(media + "/sub/deeper/dog.png", "dog");
        testing::write_bytes(zent + "/outside.png", "no");
        testing::write_bytes(zent + "/media-evil/evil.png", "no");
        // Both links lie directly in the media folder; only their targets tell them apart, so the
        // check has to look at where a link leads.
        fs::create_symlink(zent + "/outside.png", media + "/link-out.png");
        fs::create_symlink(media + "/cat.png", media + "/link-in.png");
    }

    // The initialisers build on each other, so the declaration order has to stay: dir, then zent,
    // then media.
    testing::TempDir dir;
    std::string zent = dir / "ZENT";
    std::string media = zent + "/media";
};

TEST_F(AssetPath, files_at_any_depth_below_the_media_folder_open) {
    for (const std::string& file : {media + "/cat.png", media + "/sub/deeper/dog.png", media + "/link-in.png"}) {
        AssetFile opened = open_asset(encoded(file), media);
        ASSERT_GE(opened.fd, 0) << file;
        // The path comes back as it was asked for: for link-in.png it is the link's own path, not
        // that of cat.png.
        EXPECT_EQ(opened.path, file);
        EXPECT_GT(opened.size, 0);
        ::close(opened.fd);
    }
}

TEST_F(AssetPath, everything_else_is_refused) {
    const struct {
        const char* what;
        std::string path;
    } cases[] = {
        {"a file beside the media folder", encoded(zent + "/outside.png")},
        {"a sibling folder that starts like it", encoded(zent + "/media-evil/evil.png")},
        {"..%2f", encoded(media + "/") + "..%2foutside.png"},
        {"an encoded ..", encoded(media + "/") + "%2e%2e%2foutside.png"},
        {"a doubly encoded ..", encoded(media + "/") + "%252e%252e%252foutside.png"},
        {"a NUL", encoded(media + "/cat.png") + "%00.png"},
        {"a truncated escape", encoded(media + "/cat.png") + "%2"},
        {"a bad escape", encoded(media + "/cat.png") + "%zz"},
        {"a symlink pointing out", encoded(media + "/link-out.png")},
        {"the media folder itself", encoded(media)},
        {"a folder below it", encoded(media + "/sub")},
        {"a missing file", encoded(media + "/nope.png")},
        {"a relative path", encoded("ZENT/media/cat.png")},
        {"no leading slash", encoded(media + "/cat.png").substr(1)},
        {"nothing", ""},
    };
    // The escapes are appended after encoded() has run, so they arrive as written.
    // "..%2foutside.png" decodes to media/../outside.png, an existing file, while "%252e" decoded
    // once is only the text "%2e" and must not be decoded again into a dot.
    for (const auto& c : cases) {
        AssetFile opened = open_asset(c.path, media);
        EXPECT_EQ(opened.fd, -1) << c.what;
        // Reached only when a case fails: the descriptor is the caller's to close, and the loop
        // goes on to the next case.
        if (opened.fd >= 0) ::close(opened.fd);
    }
}

TEST_F(AssetPath, only_the_local_host_is_served) {
    const std::string path = encoded(media + "/cat.png");
    AssetAnswer served = serve_asset("asset://localhost" + path, path, media);
    EXPECT_EQ(served.status, 200);
    EXPECT_EQ(served.content_type, "image/png");
    ::close(served.file.fd);
    // The path argument is the same good one that was just served, so the 403 can come only from
    // the address: first a foreign host, then a foreign scheme.
    EXPECT_EQ(serve_asset("asset://elsewhere" + path, path, media).status, 403);
    EXPECT_EQ(serve_asset("zent://localhost" + path, path, media).status, 403);
}

// An unlisted extension and a name without one both fall back to application/octet-stream.
TEST(ContentType, follows_the_files_extension_in_any_case) {
    const std::pair<const char*, const char*> images[] = {
        {"a.png", "image/png"},
        {"a.JPG", "image/jpeg"},
        {"a.jpeg", "image/jpeg"},
        {"a.gif", "image/gif"},
        {"a.webp", "image/webp"},
        {"a.avif", "image/avif"},
        {"a.bmp", "image/bmp"},
        {"a.ico", "image/x-icon"},
        {"a.SVG", "image/svg+xml"},
        {"a.txt", "application/octet-stream"},
        {"noextension", "application/octet-stream"},
    };
    for (const auto& [path, type] : images) EXPECT_EQ(image_content_type(path), type) << path;

    const std::pair<const char*, const char*> ui[] = {
        {"/index.html", "text/html; charset=utf-8"},
        {"/assets/index.js", "text/javascript; charset=utf-8"},
        {"/a.mjs", "text/javascript; charset=utf-8"},
        {"/assets/index.css", "text/css; charset=utf-8"},
        {"/m.json", "application/json"},
        {"/f.woff2", "font/woff2"},
        {"/f.woff", "font/woff"},
        {"/f.ttf", "font/ttf"},
        {"/icon.png", "image/png"},
    };
    for (const auto& [path, type] : ui) EXPECT_EQ(ui_content_type(path), type) << path;
}

}  // namespace
}  // namespace zent
