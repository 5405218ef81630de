// Search in the note and the media folder beside it.
#include <cstdint>

#include "lib/bridge/commands.hpp"
#include "lib/search/pages.hpp"
#include "lib/search/search.hpp"
#include "lib/store/media.hpp"

namespace zent {

// Numbered in the order the calls arrive, not when a worker starts them.
void number_search(CommandContext& context, SearchArgs& args) {
    if (args.offset || args.limit) args.generation = ++context.search_generation;
}

// With `offset` or `limit`, the find box's paged form: one page of matches, long lines cut
// to a window, and a newer paged call stops this one.
Reply search_text_command(CommandContext& context, SearchArgs& args) {
    const CaseMode mode = args.case_sensitive ? CaseMode::Sensitive : CaseMode::Insensitive;
    SearchOptions options;
    if (args.offset || args.limit) {
        options.page = SearchPage{args.offset.value_or(0), args.limit.value_or(UINT64_MAX)};
        options.stale = [&context, generation = args.generation] {
            return context.search_generation.load() != generation;
        };
    }
    return to_reply(search_text(context.state, args.filename, args.query, mode, options));
}

// The note's dated pages and entries, a page of them at a time: the text stays on the host.
Reply list_pages_command(CommandContext& context, ListPagesArgs& args) {
    const HeadingFilter filter = !args.kind             ? HeadingFilter::All
                                 : *args.kind == "page" ? HeadingFilter::Pages
                                                        : HeadingFilter::Entries;
    Result<HeadingList> listed =
        list_dated_headings(context.state, args.filename, args.offset, args.limit.value_or(UINT64_MAX), filter);
    if (!args.columns || !listed) return to_reply(std::move(listed));
    return to_reply(Result<HeadingColumns>(HeadingColumns{std::move(listed.value())}));
}

Reply scan_content_for_media_command(CommandContext& context, ContentArgs& args) {
    return to_reply(scan_content_for_media(context.state, args.content));
}

Reply list_media_command(CommandContext& context, NoArgs&) { return to_reply(list_media(context.state)); }

Reply move_media_command(CommandContext& context, PathArgs& args) {
    return to_reply(move_media(context.state, args.path));
}

}  // namespace zent
