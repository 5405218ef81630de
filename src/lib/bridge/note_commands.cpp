// The notes folder and the note's files, with what the host holds of the page's text and
// the history kept in step with every save.
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "lib/bridge/commands.hpp"
#include "lib/store/note_store.hpp"

namespace zent {

namespace {

// write_file and update_file, checked against the version they were made against when given.
Result<MessageReply> save(AppState& state, SaveMode mode, std::string_view filename, std::string_view content,
                          const std::optional<FileIdentity>& expected) {
    if (expected) return save_if_unchanged(state, mode, filename, content, *expected);
    return mode == SaveMode::Update ? update_file(state, filename, content) : write_file(state, filename, content);
}

// update_file of a text held in parts.
Result<MessageReply> save_parts(AppState& state, std::string_view filename, const std::vector<std::string_view>& parts,
                                const std::optional<FileIdentity>& expected) {
    if (expected) return save_if_unchanged(state, SaveMode::Update, filename, parts, *expected);
    return update_file(state, filename, parts);
}

// A save of a whole text nobody named: recorded, never held.
Reply save_unnamed(CommandContext& context, SaveMode mode, const std::string& filename, std::string content,
                   const std::optional<FileIdentity>& expected) {
    Result<MessageReply> result = save(context.state, mode, filename, content, expected);
    if (result && context.history)
        context.history->record_text(history_key(context.state, filename), {}, std::move(content));
    return to_reply(std::move(result));
}

// The largest note this editor holds well on the machines it is made for (2 cores, 8 GB
// and more). Measured (bench/open): the time to open and the memory held grow faster than
// the note, 600 MB taking about 2.8 GB and 45 s to a few minutes by the machine's load,
// while 1.2 GB never opens, its web process spinning past 3.9 GB. A larger note is refused
// before a byte of it is read, so that nothing holds it and nothing can save over it.
constexpr std::uint64_t kLargestNoteBytes = 800'000'000;

std::string size_text(std::uint64_t bytes) {
    char text[32];
    if (bytes >= 1'000'000'000)
        std::snprintf(text, sizeof text, "%.1f GB", static_cast<double>(bytes) / 1e9);
    else
        std::snprintf(text, sizeof text, "%.0f MB", static_cast<double>(bytes) / 1e6);
    return text;
}

// The refusal of a note too large to open, with its size and where it is; none when it
// is not (or cannot be looked at: the read then says why).
std::optional<Error> too_large_to_open(AppState& state, const std::string& filename) {
    Result<std::string> path = resolve_now(state, filename);
    struct stat st {};
    if (!path || ::stat(path.value().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    const auto size = static_cast<std::uint64_t>(st.st_size);
    if (size <= kLargestNoteBytes) return std::nullopt;
    return Error{"The note is too large to open: " + path.value() + " is " + size_text(size) +
                     ", and zent-2 opens notes of up to " + size_text(kLargestNoteBytes) + ". It was left as it is.",
                 ErrorCode::TooLarge};
}

}  // namespace

std::string history_key(AppState& state, const std::string& filename) {
    Result<std::string> path = resolve_now(state, filename);
    return path ? std::move(path.value()) : std::string();
}

Reply ensure_directory_exists_command(CommandContext&, PathArgs& args) {
    return to_reply(ensure_directory_exists(args.path));
}

Reply set_directory_command(CommandContext& context, PathArgs& args) {
    return to_reply(set_directory(context.state, args.path));
}

// Asked `withIdentity`, read_file answers {content, identity}: the version read, which
// saves that must never replace an unseen version then carry.
Reply read_file_command(CommandContext& context, ReadFileArgs& args) {
    if (std::optional<Error> refused = too_large_to_open(context.state, args.filename)) return failure(*refused);
    const auto answer = [&args](Result<IdentifiedText> read) {
        if (!read || args.with_identity) return to_reply(std::move(read));
        return Reply{true, nlohmann::ordered_json(std::move(read.value().content))};
    };
    if (!args.revision) return answer(read_file_with_identity(context.state, args.filename));
    SavedText& saved = context.saved;
    const auto lock = saved.lock();
    Result<IdentifiedText> result = read_file_with_identity(context.state, args.filename);
    if (!result) return answer(std::move(result));
    // The one copy of the note in the host: held as the saved text and the history's, and
    // shared with the reply.
    auto text = std::make_shared<const std::string>(std::move(result.value().content));
    saved.hold(std::move(*args.revision), text);
    if (context.history)
        context.history->record_loaded(history_key(context.state, args.filename), saved.revision(), text);
    Reply reply{true, args.with_identity ? nlohmann::ordered_json(std::move(result.value())) : nullptr, std::move(text),
                args.with_identity ? "content" : ""};
    if (args.with_identity) reply.value["content"] = nullptr;
    return reply;
}

Reply write_file_command(CommandContext& context, WriteFileArgs& args) {
    return save_unnamed(context, SaveMode::Write, args.filename, std::move(args.content), args.identity);
}

Reply update_file_command(CommandContext& context, UpdateFileArgs& args) {
    AppState& state = context.state;
    SavedText& saved = context.saved;
    if (args.content && !args.revision)
        return save_unnamed(context, SaveMode::Update, args.filename, std::move(*args.content), args.identity);
    if (args.content) {
        const auto lock = saved.lock();
        auto text = std::make_shared<const std::string>(std::move(*args.content));
        Result<MessageReply> result = save(state, SaveMode::Update, args.filename, *text, args.identity);
        if (result) {
            saved.hold(std::move(*args.revision), text);
            if (context.history)
                context.history->record_text(history_key(state, args.filename), saved.revision(), std::move(text));
        }
        return to_reply(std::move(result));
    }
    const auto lock = saved.lock();
    // Refused before the held text takes the changes, so that it stays the base the merge
    // of the other program's change can send its changes against.
    if (args.identity && replaced_since(state, args.filename, *args.identity))
        return failure(changed_on_disk_text(args.filename), ErrorCode::ChangedOnDisk);
    if (!saved.apply(args.base, args.changes)) return failure(std::string(kUnknownBaseText), ErrorCode::StaleBase);
    Result<MessageReply> result = save_parts(state, args.filename, saved.view().pieces(), args.identity);
    if (result && context.history) {
        context.history->record_changes(history_key(state, args.filename), args.base,
                                        args.revision.value_or(std::string()), args.changes, saved.size(),
                                        [&saved] { return saved.whole(); });
    }
    saved.settle(result.ok(), std::move(args.revision));
    return to_reply(std::move(result));
}

Reply delete_file_command(CommandContext& context, FilenameArgs& args) {
    return to_reply(delete_file(context.state, args.filename));
}

}  // namespace zent
