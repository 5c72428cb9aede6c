// The shared logger: every line goes to standard error as the local date and
// time ("2024/05/01 10:00:00"), a blank, the message and a newline.
#ifndef VELDER_UTIL_LOG_H_
#define VELDER_UTIL_LOG_H_

#include <string>
#include <string_view>

namespace util {

void Log(std::string_view msg);
void Logf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Logs msg, flushes standard output and ends the process with status 1 at
// once, without running destructors or exit handlers.
[[noreturn]] void Fatal(std::string_view msg);

// The prefix of a log line written now, without the trailing blank.
std::string LogTimestamp();

}  // namespace util

#endif  // VELDER_UTIL_LOG_H_
