// The user's settings: reading and changing them, and telling the page and the shell.
#include <cstdio>
#include <utility>

#include "lib/bridge/commands.hpp"
#include "lib/bridge/shell_port.hpp"

namespace zent {

// The answer of a shell that does not override this, so the page gets an error reply instead of
// waiting. It is defined here because shell_port.hpp only declares Reply, and building one needs
// the full type.
void ShellPort::choose_font(const std::string&, ReplyFn reply) {
    const ReplyFn answer = std::move(reply);
    answer(failure("This window offers no font chooser", ErrorCode::NoWindow));
}

Reply get_settings_command(CommandContext& context, NoArgs&) {
    if (!context.settings) return failure("There are no settings to read", ErrorCode::NotFound);
    return Reply{true, settings_state_json(context.settings->state())};
}

Reply change_settings_command(CommandContext& context, SettingsArgs& args) {
    if (!context.settings) return failure("There are no settings to change", ErrorCode::NotFound);
    // Taken before the change, since settings_changed needs the old values to tell which of them
    // moved.
    const Settings before = context.settings->state().values;
    Result<SettingsState> changed = context.settings->change(args.changes);
    if (!changed) return failure(changed.failure());
    settings_changed(context, before, changed.value());
    return Reply{true, settings_state_json(changed.value())};
}

// The shell and the page are told on every call, but the history's budget and the autostart entry
// are touched only when their value differs between before and now.
void settings_changed(CommandContext& context, const Settings& before, const SettingsState& now) {
    if (context.shell != nullptr) {
        context.shell->apply_settings(now.values);
        context.shell->emit(kSettingsChangedEvent, settings_state_json(now));
    }
    if (context.history && before.history_budget_bytes != now.values.history_budget_bytes)
        context.history->set_budget(now.values.history_budget_bytes);
    if (kBackgroundStartAvailable && before.start_in_background != now.values.start_in_background &&
        !context.program.empty()) {
        // The new settings are already in force here, so a failed write is only printed and does
        // not undo them.
        if (Status written = set_autostart(now.values.start_in_background, context.program); !written)
            std::fprintf(stderr, "zent-2: cannot update the autostart entry: %s\n", written.error().c_str());
    }
}

void choose_font_builtin(ShellPort& shell, FontArgs& args, ReplyFn& reply) {
    // Moving the reply hands the duty to answer to the shell, which may do so after this returns.
    shell.choose_font(args.current, std::move(reply));
}

void context_menu_probe(ShellPort& shell, nlohmann::json&, ReplyFn& reply) {
    reply(Reply{true, shell.probe_context_menu()});
}

}  // namespace zent
