// Capture from outside the window: text appended to the note by another launch of the
// app, and the New Entry or New Dated Page that a launch asks the page for.
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "lib/base/paths.hpp"
#include "lib/bridge/commands.hpp"
#include "lib/bridge/shell_port.hpp"
#include "lib/store/note_store.hpp"
#include "lib/text/entry.hpp"
#include "lib/text/utf8.hpp"

namespace zent {

Status append_entry(CommandContext& context, const std::string& folder, std::string_view text) {
    if (Result<std::string> made = ensure_directory_exists(folder); !made)
        return Error{"the folder " + folder + " cannot be used: " + made.failure().text, made.failure().code};
    const std::string path = join_path(folder, kNoteFileName);
    const std::string time = entry_time(std::chrono::system_clock::now());
    Result<AppendedNote> note = append_to_note(
        context.state, path, [&](std::string_view before) { return entry_with_text(before, time, text); });
    if (!note) return Error{"the note " + path + " cannot be read: " + note.failure().text, note.failure().code};
    if (context.history) {
        // The note as it was, then the entry as a change of it: a long note's history
        // stores the few bytes added, not the whole text again.
        const std::string base = "append:" + note.value().identity;
        const std::shared_ptr<const std::string> before = note.value().before;
        context.history->record_loaded(path, base, before);
        const std::string& addition = note.value().addition;
        const std::uint64_t end = utf16_length(*before);
        context.history->record_changes(path, base, {}, {TextChange{end, end, addition}},
                                        before->size() + addition.size(),
                                        [&] { return std::make_shared<const std::string>(*before + addition); });
    }
    // A page following the note hears of it at once, as of any change made outside.
    if (context.shell != nullptr) {
        if (std::optional<FileChange> change = context.watch.check(context.state))
            context.shell->emit(kFileChangedEvent, *change);
    }
    return ok_status();
}

void queue_capture(CommandContext& context, std::string id, std::function<void()> taken) {
    {
        std::lock_guard lock(context.captures_mutex);
        context.captures.push_back(std::move(id));
        if (taken) context.captures_taken.push_back(std::move(taken));
    }
    if (context.shell != nullptr) context.shell->emit(kCaptureEvent, nullptr);
}

Reply take_captures_command(CommandContext& context, NoArgs&) {
    std::vector<std::string> taken;
    std::vector<std::function<void()>> heard;
    {
        std::lock_guard lock(context.captures_mutex);
        taken.swap(context.captures);
        heard.swap(context.captures_taken);
    }
    for (const auto& done : heard) done();
    return Reply{true, nlohmann::ordered_json(taken)};
}

}  // namespace zent
