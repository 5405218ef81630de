#pragma once
// The commands the page calls, one typed function each, over what they share. The
// dispatcher's table maps each name to one of these; they run on a worker unless the
// table says otherwise.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "lib/bridge/arguments.hpp"
#include "lib/bridge/reply.hpp"
#include "lib/bridge/saved_text.hpp"
#include "lib/bridge/settings.hpp"
#include "lib/history/history.hpp"
#include "lib/outside/note_watch.hpp"
#include "lib/store/app_state.hpp"

namespace zent {

class ShellPort;

// The event the page hears when the note changed on disk.
inline constexpr const char* kFileChangedEvent = "file-changed";
// The event the page hears when the history's status changes (HistoryStatus).
inline constexpr const char* kHistoryStatusEvent = "history-status";
// The event the page hears when the sync tools' conflicting copies beside the note change.
inline constexpr const char* kConflictCopiesEvent = "conflict-copies";
// The event the page hears when a launch asked for a capture (take_captures).
inline constexpr const char* kCaptureEvent = "capture";
// The note's name in the notes folder.
inline constexpr const char* kNoteFileName = "notes.txt";

// What the commands share besides the working directory.
struct CommandContext {
    CommandContext(AppState& app_state, ShellPort* window_shell) : state(app_state), shell(window_shell) {}

    AppState& state;
    // Null in tests: the commands that need a window then fail.
    ShellPort* shell = nullptr;
    SavedText saved;
    // Records every successful save and answers the history commands; may be null.
    std::shared_ptr<History> history;
    // The note the page follows on disk.
    NoteWatch watch;
    // Numbers the find box's paged searches as they arrive; a search whose number is no
    // longer the latest is stale and stops.
    std::atomic<std::uint64_t> search_generation{0};
    // The captures launches asked for that the page has not taken yet: menu item ids,
    // performed at the end of the note.
    std::mutex captures_mutex;
    std::vector<std::string> captures;
    // Called once the page has taken the captures queued with them.
    std::vector<std::function<void()>> captures_taken;
    // The user's settings; null in tests that need none.
    std::shared_ptr<SettingsFile> settings;
    // This program's absolute path, which the autostart entry runs.
    std::string program;
};

// The notes folder and the note's files (note_commands.cpp).
Reply ensure_directory_exists_command(CommandContext& context, PathArgs& args);
Reply set_directory_command(CommandContext& context, PathArgs& args);
Reply read_file_command(CommandContext& context, ReadFileArgs& args);
Reply write_file_command(CommandContext& context, WriteFileArgs& args);
Reply update_file_command(CommandContext& context, UpdateFileArgs& args);
Reply delete_file_command(CommandContext& context, FilenameArgs& args);

// Other programs' changes (outside_commands.cpp).
Reply merge_file_command(CommandContext& context, MergeFileArgs& args);
Reply watch_file_command(CommandContext& context, FilenameArgs& args);
Reply find_conflict_copies_command(CommandContext& context, FilenameArgs& args);
Reply merge_conflict_copy_command(CommandContext& context, MergeConflictCopyArgs& args);
Reply remove_conflict_copy_command(CommandContext& context, RemoveConflictCopyArgs& args);

// Search and media (search_media_commands.cpp).
void number_search(CommandContext& context, SearchArgs& args);
Reply search_text_command(CommandContext& context, SearchArgs& args);
Reply list_pages_command(CommandContext& context, ListPagesArgs& args);
Reply scan_content_for_media_command(CommandContext& context, ContentArgs& args);
Reply list_media_command(CommandContext& context, NoArgs& args);
Reply move_media_command(CommandContext& context, PathArgs& args);

// The note's history (history_commands.cpp).
Reply list_versions_command(CommandContext& context, FilenameArgs& args);
Reply read_version_command(CommandContext& context, VersionArgs& args);
Reply version_changes_command(CommandContext& context, VersionChangesArgs& args);
Reply history_status_command(CommandContext& context, NoArgs& args);

// Capture from other launches (capture_commands.cpp).
// Adds a New Entry with `text` at the end of notes.txt in `folder` (created when missing),
// as another program would: the page follows it, and the history keeps both versions.
Status append_entry(CommandContext& context, const std::string& folder, std::string_view text);
// Asks the page to perform a menu item's action at the end of the note; taken (when set)
// is called once the page has taken it.
void queue_capture(CommandContext& context, std::string id, std::function<void()> taken = {});
Reply take_captures_command(CommandContext& context, NoArgs& args);

// The menu (shell_commands.cpp).
Reply get_menu_items_command(CommandContext& context, NoArgs& args);
Reply set_menu_items_command(CommandContext& context, MenuItemsArgs& args);

// The user's settings (settings_commands.cpp).
Reply get_settings_command(CommandContext& context, NoArgs& args);
Reply change_settings_command(CommandContext& context, SettingsArgs& args);
// After the settings changed, through the app or outside it: tells the page and the
// shell, and writes or removes the autostart entry when that setting changed.
void settings_changed(CommandContext& context, const Settings& before, const SettingsState& now);

// The shell's own services and probes, run on the main thread (shell_commands.cpp).
void document_dir_builtin(ShellPort& shell, NoArgs& args, ReplyFn& reply);
void join_builtin(ShellPort& shell, JoinArgs& args, ReplyFn& reply);
void open_url_builtin(ShellPort& shell, UrlArgs& args, ReplyFn& reply);
void reveal_builtin(ShellPort& shell, RevealArgs& args, ReplyFn& reply);
void menu_probe(ShellPort& shell, nlohmann::json& args, ReplyFn& reply);
void asset_probe(ShellPort& shell, nlohmann::json& args, ReplyFn& reply);
void about_probe(ShellPort& shell, nlohmann::json& args, ReplyFn& reply);
void opened_probe(ShellPort& shell, nlohmann::json& args, ReplyFn& reply);
void close_probe(ShellPort& shell, nlohmann::json& args, ReplyFn& reply);
void choose_font_builtin(ShellPort& shell, FontArgs& args, ReplyFn& reply);
void context_menu_probe(ShellPort& shell, nlohmann::json& args, ReplyFn& reply);

// The note's path, the key of its history; empty when the name does not resolve.
std::string history_key(AppState& state, const std::string& filename);

}  // namespace zent
