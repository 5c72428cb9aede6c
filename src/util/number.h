// Strict parsing of decimal integers from settings and request fields.
#ifndef VELDER_UTIL_NUMBER_H_
#define VELDER_UTIL_NUMBER_H_

#include <cstdint>
#include <optional>
#include <string_view>

namespace util {

// An optional '+' or '-' followed by decimal digits only, within the int64
// range. Nullopt for anything else (blanks, fractions, an empty text).
std::optional<int64_t> ParseInt64(std::string_view s);

}  // namespace util

#endif  // VELDER_UTIL_NUMBER_H_
