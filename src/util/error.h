// Error values. Operations that can fail return Result<T> (or Status) and
// carry the error's text; callers pass store and transport errors upwards
// unchanged.
#ifndef VELDER_UTIL_ERROR_H_
#define VELDER_UTIL_ERROR_H_

#include <expected>
#include <string>
#include <utility>

namespace util {

struct Error {
  std::string text;
};

template <typename T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

inline std::unexpected<Error> Fail(std::string text) {
  return std::unexpected<Error>(Error{std::move(text)});
}

}  // namespace util

#endif  // VELDER_UTIL_ERROR_H_
