#pragma once
// Opens a file requested through asset:// only when it lies below the media folder.
#include <string>
#include <string_view>

namespace zent {

struct AssetFile {
    int fd = -1;  // open, read-only; the caller owns it. -1 means refused (403).
    long long size = 0;
    std::string path;  // decoded path, for the content type
};

// Decodes the percent-encoded request path exactly once and opens the file it names if
// it is a regular file whose real location is below media_dir (symlinks resolved).
AssetFile open_asset(std::string_view encoded_path, const std::string& media_dir);

std::string image_content_type(std::string_view path);

}  // namespace zent
