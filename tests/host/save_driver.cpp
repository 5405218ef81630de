// save_driver <folder> <filename> <write|update> <byte> <size> [identity]
//   Saves <size> copies of <byte> through the real write_file or update_file, checked
//   against the file version <identity> when given.
// save_driver <folder> <path> move
//   Imports <path> into the media folder through the real move_media.
// Prints the reply as JSON. Output goes through writev so that injected write() faults hit
// only the command.
#include <sys/uio.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "lib/bridge/reply.hpp"
#include "lib/store/app_state.hpp"
#include "lib/store/file_identity.hpp"
#include "lib/store/media.hpp"
#include "lib/store/note_store.hpp"

namespace {

template <typename T>
int reply(const zent::Result<T>& result) {
    const nlohmann::ordered_json reply = result ? nlohmann::ordered_json{{"ok", true}, {"value", result.value()}}
                                                : nlohmann::ordered_json{{"ok", false}, {"value", result.error()}};
    std::string text = reply.dump() + "\n";
    iovec part{text.data(), text.size()};
    ::writev(1, &part, 1);
    return result ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) return 64;
    zent::AppState state;
    state.directory() = argv[1];
    const std::string mode = argv[3];
    if (mode == "move") return reply(zent::move_media(state, argv[2]));
    if (argc != 6 && argc != 7) return 64;
    const std::string content(std::strtoull(argv[5], nullptr, 10), argv[4][0]);
    const zent::SaveMode save_mode = mode == "write" ? zent::SaveMode::Write : zent::SaveMode::Update;
    std::optional<zent::FileIdentity> expected;
    if (argc == 7 && !(expected = zent::FileIdentity::parse(argv[6]))) return 64;
    if (expected) return reply(zent::save_if_unchanged(state, save_mode, argv[2], content, *expected));
    return reply(save_mode == zent::SaveMode::Write ? zent::write_file(state, argv[2], content)
                                                    : zent::update_file(state, argv[2], content));
}
