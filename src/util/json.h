// The one JSON writer of the system.
//
// Output has no whitespace between tokens. Strings escape '"', '\\', control
// characters (\b \f \n \r \t, others as \u00xx), '<', '>', '&', U+2028 and
// U+2029; every byte of an invalid UTF-8 sequence becomes U+FFFD, written as
// the character itself. Doubles are written as the shortest text that reads
// back to the same value, in exponent form only below 1e-6 and from 1e21 on
// (1e-7, 1e+21). Callers write members in the order the format asks for.
#ifndef VELDER_UTIL_JSON_H_
#define VELDER_UTIL_JSON_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "util/error.h"
#include "util/time.h"

namespace util {

class JsonWriter {
 public:
  void BeginObject();
  void EndObject();
  void BeginArray();
  void EndArray();
  void Key(std::string_view k);

  void String(std::string_view s);
  void Int(int64_t v);
  // A NaN or an infinity cannot be written: the writer fails (see Finish).
  void Double(double v);
  void Bool(bool b);
  void Null();
  // RFC 3339 with the fraction trimmed, as a string.
  void Time(const util::Time& t);

  // The text written, or the error of the first value that could not be
  // written.
  Result<std::string> Finish() &&;

 private:
  void Separate();

  std::string out_;
  bool need_comma_ = false;
  std::string error_;
};

void AppendJsonString(std::string* out, std::string_view s);
// The number text of v; v must be finite.
std::string FormatJsonDouble(double v);

}  // namespace util

#endif  // VELDER_UTIL_JSON_H_
