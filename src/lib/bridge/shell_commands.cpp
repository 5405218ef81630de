// The commands that need the window: the menu, the shell's own services and the probes
// that tests run with --automation.
#include <utility>

#include "lib/base/paths.hpp"
#include "lib/bridge/builtins.hpp"
#include "lib/bridge/commands.hpp"
#include "lib/bridge/shell_port.hpp"

namespace zent {

// The list is empty whatever menu is installed; menu_probe is the call that reports the native
// one.
Reply get_menu_items_command(CommandContext&, NoArgs&) {
    // The host keeps no copy of what the UI sent.
    return Reply{true, nlohmann::ordered_json::array()};
}

// Has to run off the main thread: install_menu blocks until the main thread has put the menu in
// place, so a call from there could wait for itself.
Reply set_menu_items_command(CommandContext& context, MenuItemsArgs& args) {
    MenuModel model = build_menu(std::move(args.items));
    if (context.shell == nullptr) return failure("There is no window to install the menu in", ErrorCode::NoWindow);
    return to_reply(context.shell->install_menu(std::move(model)));
}

void document_dir_builtin(ShellPort& shell, NoArgs&, ReplyFn& reply) { reply(Reply{true, shell.document_dir()}); }

void join_builtin(ShellPort&, JoinArgs& args, ReplyFn& reply) { reply(Reply{true, join_path(args.parts)}); }

void open_url_builtin(ShellPort& shell, UrlArgs& args, ReplyFn& reply) {
    // Checked before the reply is moved away: a refused address leaves by the exception, with the
    // reply unused and the shell never asked.
    if (!is_external_url(args.url)) throw Refusal{"only http, https, mailto and tel addresses can be opened"};
    shell.open_external(args.url, std::move(reply));
}

void reveal_builtin(ShellPort& shell, RevealArgs& args, ReplyFn& reply) { shell.reveal(args.path, std::move(reply)); }

// Answered before returning, from what the shell reports at that moment; close_probe below has to
// wait for its answer.
void menu_probe(ShellPort& shell, nlohmann::json&, ReplyFn& reply) { reply(Reply{true, shell.installed_menu()}); }

void asset_probe(ShellPort& shell, nlohmann::json& args, ReplyFn& reply) {
    reply(Reply{true, shell.probe_asset(probe_argument(args, "url").value)});
}

void about_probe(ShellPort& shell, nlohmann::json& args, ReplyFn& reply) {
    reply(Reply{true, shell.probe_about(probe_argument(args, "press").value)});
}

void opened_probe(ShellPort& shell, nlohmann::json&, ReplyFn& reply) { reply(Reply{true, shell.probe_opened()}); }
void close_probe(ShellPort& shell, nlohmann::json&, ReplyFn& reply) {
    // The close may settle after this function has returned, so the lambda holds its own copy of
    // the reply; a captured reference could dangle by then.
    shell.probe_close([reply](const nlohmann::json& answer) { reply(Reply{true, answer}); });
}

}  // namespace zent
