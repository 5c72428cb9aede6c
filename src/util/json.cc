/*
 * Builds JSON text by appending tokens to one string, with the separating commas placed
 * automatically. Values, keys and opening brackets pass through Separate, which relies on a single
 * flag shared by the whole writer. Nesting and the pairing of keys with values are not checked, so
 * callers must make their calls in a valid order. An unwritable number is remembered while writing
 * goes on, and Finish then returns the error in place of the text.
 */
#include "util/json.h"

#include <charconv>
#include <cmath>

#include "util/text.h"

namespace util {

// One flag is enough without a stack: opening brackets and Key clear it, values and closing
// brackets set it. Key a, Int 1, Key b in an object gives {"a":1,"b": with a comma only before the
// second key.
void JsonWriter::Separate() {
  if (need_comma_) out_.push_back(',');
  need_comma_ = true;
}

void JsonWriter::BeginObject() {
  Separate();
  out_.push_back('{');
  need_comma_ = false;
}

void JsonWriter::EndObject() {
  out_.push_back('}');
  need_comma_ = true;
}

void JsonWriter::BeginArray() {
  Separate();
  out_.push_back('[');
  need_comma_ = false;
}

void JsonWriter::EndArray() {
  out_.push_back(']');
  need_comma_ = true;
}

void JsonWriter::Key(std::string_view k) {
  Separate();
  AppendJsonString(&out_, k);
  out_.push_back(':');
  need_comma_ = false;
}

void JsonWriter::String(std::string_view s) {
  Separate();
  AppendJsonString(&out_, s);
}

void JsonWriter::Int(int64_t v) {
  Separate();
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, r.ptr);
}

void JsonWriter::Double(double v) {
  Separate();
  if (!std::isfinite(v)) {
    // Only the first error is kept. The 0 stands in as a value so that later calls still find the
    // writer in a consistent state.
    if (error_.empty()) error_ = "json: unsupported value: " + StrFormat("%g", v);
    out_.push_back('0');
    return;
  }
  out_ += FormatJsonDouble(v);
}

void JsonWriter::Bool(bool b) {
  Separate();
  out_ += b ? "true" : "false";
}

void JsonWriter::Null() {
  Separate();
  out_ += "null";
}

void JsonWriter::Time(const util::Time& t) { String(FormatRFC3339Nano(t)); }

Result<std::string> JsonWriter::Finish() && {
  if (!error_.empty()) return Fail(std::move(error_));
  return std::move(out_);
}

void AppendJsonString(std::string* out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out->push_back('"');
  size_t i = 0;
  while (i < s.size()) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      switch (b) {
        case '"':
          *out += "\\\"";
          break;
        case '\\':
          *out += "\\\\";
          break;
        case '\b':
          *out += "\\b";
          break;
        case '\f':
          *out += "\\f";
          break;
        case '\n':
          *out += "\\n";
          break;
        case '\r':
          *out += "\\r";
          break;
        case '\t':
          *out += "\\t";
          break;
        case '<':
          *out += "\\u003c";
          break;
        case '>':
          *out += "\\u003e";
          break;
        case '&':
          *out += "\\u0026";
          break;
        default:
          if (b < 0x20) {
            *out += "\\u00";
            out->push_back(kHex[b >> 4]);
            out->push_back(kHex[b & 0xF]);
          } else {
            out->push_back(static_cast<char>(b));
          }
      }
      ++i;
      continue;
    }
    Rune r = DecodeRune(s, i);
    if (!r.valid) {
      AppendRune(out, kReplacementChar);
    } else if (r.cp == 0x2028) {
      *out += "\\u2028";
    } else if (r.cp == 0x2029) {
      *out += "\\u2029";
    } else {
      out->append(s.data() + i, r.len);
    }
    // An invalid sequence has length 1, so each bad byte is replaced singly and decoding resumes
    // at the next one.
    i += r.len;
  }
  out->push_back('"');
}

std::string FormatJsonDouble(double v) {
  char buf[64];
  const double a = std::fabs(v);
  std::to_chars_result r;
  // Zero is excluded because it is below 1e-6 yet must be written in fixed form.
  if (a != 0 && (a < 1e-6 || a >= 1e21)) {
    r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    std::string s(buf, r.ptr);
    // Two-digit negative exponents lose their leading zero: 1e-07 -> 1e-7.
    size_t n = s.size();
    // For "1e-07" n is 5 and the 0 at index 3 goes; "1e-10" and "1e-100" do not match and stay.
    if (n >= 4 && s[n - 4] == 'e' && s[n - 3] == '-' && s[n - 2] == '0') s.erase(n - 2, 1);
    return s;
  }
  r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  return std::string(buf, r.ptr);
}

}  // namespace util
