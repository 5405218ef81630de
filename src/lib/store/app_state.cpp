/*
 * Resolves file names against the working directory, which is read only under the state's mutex.
 */
#include "lib/store/app_state.hpp"

#include <utility>

#include "lib/store/files.hpp"

namespace zent {

Result<LockedPath> lock_and_resolve(AppState& state, std::string_view filename) {
    std::unique_lock lock(state.mutex());
    Result<std::string> path = resolve_in_directory(state.directory(), filename);
    // Leaving here destroys the lock, so a refused name never keeps the mutex held.
    if (!path) return path.failure();
    return LockedPath{std::move(lock), std::move(path.value())};
}

Result<std::string> resolve_now(AppState& state, std::string_view filename) {
    std::lock_guard lock(state.mutex());
    return resolve_in_directory(state.directory(), filename);
}

}  // namespace zent
