/*
 * Formats messages, puts the local time in front and writes them to standard error; Logf and Fatal
 * both end in Log.
 */
#include "util/log.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace util {

std::string LogTimestamp() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char buf[32];
  size_t n = std::strftime(buf, sizeof buf, "%Y/%m/%d %H:%M:%S", &tm);
  return std::string(buf, n);
}

void Log(std::string_view msg) {
  std::string line = LogTimestamp();
  line.push_back(' ');
  line.append(msg);
  line.push_back('\n');
  // One write per line keeps lines whole when several processes share stderr.
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

void Logf(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  char buf[512];
  va_list copy;
  va_copy(copy, ap);
  // Formatting uses up an argument list, so the first try works on a copy and ap stays fresh for a
  // second pass. A result of 512 or more means buf was too small.
  int n = std::vsnprintf(buf, sizeof buf, fmt, copy);
  va_end(copy);
  if (n < 0) {
    va_end(ap);
    return;
  }
  if (static_cast<size_t>(n) < sizeof buf) {
    Log(std::string_view(buf, n));
  } else {
    std::string s(n, '\0');
    std::vsnprintf(s.data(), n + 1, fmt, ap);
    Log(s);
  }
  va_end(ap);
}

void Fatal(std::string_view msg) {
  Log(msg);
  // _Exit need not flush stdio buffers, so pending output is written here.
  std::fflush(stdout);
  std::_Exit(1);
}

}  // namespace util
