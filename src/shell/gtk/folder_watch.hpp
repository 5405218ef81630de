#pragma once
// One folder watched with a GIO file monitor. A burst of changes (a sync tool writing a
// temporary and renaming it over the note, an editor's delete and recreate) arrives as
// one call, on the main thread.
#include <functional>
#include <memory>
#include <string>

#include "lib/base/result.hpp"

namespace zent {

class FolderWatch {
public:
    FolderWatch();
    ~FolderWatch();
    FolderWatch(const FolderWatch&) = delete;
    FolderWatch& operator=(const FolderWatch&) = delete;

    // Main thread only. Replaces any earlier watch.
    Status start(const std::string& folder, std::function<void()> on_change);

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace zent
