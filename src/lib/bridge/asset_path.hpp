#pragma once
// The rules of the two URL schemes: asset:// opens a file only when it lies below the
// media folder; both schemes answer with a content type found from the file's name.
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

// The content type of a file of the built UI.
std::string ui_content_type(std::string_view path);

struct AssetAnswer {
    int status = 403;
    AssetFile file;
    std::string content_type;
};

// One asset:// request, from the URL and its still-encoded path.
AssetAnswer serve_asset(std::string_view uri, std::string_view encoded_path, const std::string& media_dir);

}  // namespace zent
