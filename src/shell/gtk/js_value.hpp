#pragma once
// Values from the page as JSON, converted without loss or refused with the argument's name.
#include <jsc/jsc.h>

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "lib/base/result.hpp"

namespace zent {

// The string's exact UTF-8 bytes, NULs included. A lone surrogate has no UTF-8 form: it is
// refused, naming `where` and its UTF-16 offset, instead of cutting the text short there.
Result<std::string> string_from_js(JSCValue* value, std::string_view where);

// A whole value: strings as above, numbers, booleans, null, arrays and objects (undefined
// members left out). Deep nesting and sparse arrays are refused, so the work stays
// proportional to the data actually sent.
Result<nlohmann::json> json_from_js(JSCValue* value, std::string_view where);

}  // namespace zent
