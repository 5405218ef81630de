#pragma once
// A value or an English error text: commands never throw across the bridge.
#include <string>
#include <utility>
#include <variant>

namespace zent {

struct Error {
    std::string text;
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

private:
    std::variant<T, Error> data_;
};

struct Unit {};
using Status = Result<Unit>;

inline Status ok_status() { return Unit{}; }

}  // namespace zent
