#pragma once
// Long texts of bridge replies, held until the page fetches them once from the app's own
// scheme. A 100 MB note handed to the page as a script value holds the main thread for
// seconds (a JavaScript string in this process, then its copy to the page) and leaves that
// string in this process until the next collection; fetched, it streams in small pieces
// between which the window stays live, and the page decodes the bytes itself.
#include <glib.h>

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace zent {

class ReplyBodies {
public:
    // Texts shorter than this travel inside the reply itself.
    static constexpr std::size_t kMinBytes = 1u << 20;
    // Where below the app's origin the page fetches them.
    static constexpr std::string_view kPath = "/.reply/";

    // Keeps text, shared with whoever else holds it; the name is unguessable, so only the
    // page that got it can fetch it.
    std::string add(std::shared_ptr<const std::string> text) {
        gchar* random = g_uuid_string_random();
        std::string name = random;
        g_free(random);
        std::lock_guard lock(mutex_);
        bodies_.emplace(name, std::move(text));
        return name;
    }

    // The text named so, once; null when it was never added or already taken.
    std::shared_ptr<const std::string> take(std::string_view name) {
        std::lock_guard lock(mutex_);
        auto found = bodies_.find(std::string(name));
        if (found == bodies_.end()) return nullptr;
        std::shared_ptr<const std::string> text = std::move(found->second);
        bodies_.erase(found);
        return text;
    }

    // A page that goes away leaves what it never fetched.
    void clear() {
        std::lock_guard lock(mutex_);
        bodies_.clear();
    }

private:
    std::mutex mutex_;
    std::unordered_map<std::string, std::shared_ptr<const std::string>> bodies_;
};

}  // namespace zent
