#pragma once
// A value or an English error text: commands never throw across the bridge.
#include <string>
#include <utility>
#include <variant>

namespace zent {

// What kind of failure an error is, so that callers tell failures apart without reading
// their texts, which are the system's exact words and may change. The bridge sends each
// with a stable name beside the text (bridge/reply.hpp).
enum class ErrorCode {
    Failed,          // any failure no caller tells apart
    NotFound,        // the file or folder is not there
    OsError,         // the system refused for another reason
    NotRegularFile,  // a FIFO, socket, device or folder in place of a file
    InvalidPath,     // a name with NUL, an absolute name or ".." where a relative one belongs
    InvalidUtf8,     // a file whose bytes are not UTF-8
    StaleBase,       // changes made against a text the host no longer holds
    ChangedOnDisk,   // the file is no longer the version a save was made against
    Exists,          // a rename or move would replace something
    Refused,         // a request this program never carries out
    InvalidArgs,     // arguments of the wrong shape
    UnknownCommand,  // no command of that name
    NotAllowed,      // a name this window may not call
    NoWindow,        // work that needs a window, without one
    NoHistory,       // there is no history to ask
    History,         // the history store failed or is damaged
    Cancelled,       // a newer request made this one pointless
    MergeFailed,     // git's merge or diff failed
    CommandFailed,   // a command threw
    TooLarge,        // a note larger than the editor opens
};

struct Error {
    std::string text;
    ErrorCode code = ErrorCode::Failed;
};

template <typename T>
class [[nodiscard]] Result {
public:
    Result(T value) : data_(std::move(value)) {}
    Result(Error error) : data_(std::move(error)) {}

    bool ok() const { return std::holds_alternative<T>(data_); }
    explicit operator bool() const { return ok(); }
    T& value() { return std::get<T>(data_); }
    const T& value() const { return std::get<T>(data_); }
    const std::string& error() const { return std::get<Error>(data_).text; }
    ErrorCode code() const { return std::get<Error>(data_).code; }
    // The error whole, to hand on as the failure of another result.
    const Error& failure() const { return std::get<Error>(data_); }

private:
    std::variant<T, Error> data_;
};

struct Unit {};
using Status = Result<Unit>;

inline Status ok_status() { return Unit{}; }

}  // namespace zent
