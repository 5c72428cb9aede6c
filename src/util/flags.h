// A command-line option parser in the manner of Go's flag package.
//
// Options are declared in order, each bound to a target variable that is set
// to the option's default at declaration. On the command line an option is
// written "-name value", "-name=value" or, for a bool option, "-name" alone
// (true) or "-name=false"; "--name" works the same. Parsing stops at the first
// argument that is not an option (a lone "-" is not one) or right after "--".
// "-h" and "-help" ask for the usage text unless declared as options.
//
// The parser prints nothing and never exits: Parse reports what happened and
// the command decides what to print and with which exit status.
#ifndef VELDER_UTIL_FLAGS_H_
#define VELDER_UTIL_FLAGS_H_

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "util/time.h"

namespace util {

enum class FlagsStatus {
  kOk,     // every option was read
  kHelp,   // -h or -help was given
  kError,  // unknown option, missing or bad value, bad syntax
};

struct FlagsResult {
  FlagsStatus status = FlagsStatus::kOk;
  std::string error;  // kError: what was wrong, e.g. "flag provided but not defined: -x"
  std::vector<std::string> rest;  // kOk: the arguments after the options
};

class Flags {
 public:
  // `usage_header` opens the usage text, before the option list.
  explicit Flags(std::string usage_header);

  Flags(const Flags&) = delete;
  Flags& operator=(const Flags&) = delete;

  // Declares an option bound to *target and sets *target to `def`. The usage
  // text shows the default unless it is the type's zero value or the option is
  // declared with hide_default (for secrets).
  void String(std::string* target, std::string_view name, std::string def, std::string_view usage,
              bool hide_default = false);
  // Values in unit-suffixed form: 90s, 5m, 1h30m.
  void Duration(util::Duration* target, std::string_view name, util::Duration def,
                std::string_view usage);
  // Decimal integers with an optional sign.
  void Int64(int64_t* target, std::string_view name, int64_t def, std::string_view usage);
  // Finite decimal numbers; NaN and infinities are bad values.
  void Double(double* target, std::string_view name, double def, std::string_view usage);
  // 1, 0, t, f, T, F, true, false, TRUE, FALSE, True, False.
  void Bool(bool* target, std::string_view name, bool def, std::string_view usage);

  // Parses args (without the program name). Options given later override
  // earlier ones. Targets read before an error keep their new values.
  FlagsResult Parse(const std::vector<std::string>& args);

  // The header, then one entry per option in declaration order.
  std::string Usage() const;

 private:
  struct Option {
    std::string name;
    std::string type_name;  // shown after the name; empty for bool options
    std::string usage;
    std::string def_text;                       // empty: not shown
    std::function<bool(std::string_view)> set;  // false on a bad value
  };

  void Add(Option o);
  const Option* Find(std::string_view name) const;

  std::string header_;
  std::vector<Option> options_;
};

}  // namespace util

#endif  // VELDER_UTIL_FLAGS_H_
