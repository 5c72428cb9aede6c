/*
 * Binds command-line options to variables of the caller and fills them from the argument list.
 * Each declaring method stores the default in its target and appends an Option whose set closure
 * holds the target pointer and the conversion for that type. Parse looks names up in this list and
 * calls the closures; Usage prints the same list. Options must therefore be declared before Parse
 * runs, and the targets must still exist when it does.
 */
#include "util/flags.h"

#include <charconv>
#include <cmath>
#include <system_error>
#include <utility>

#include "util/json.h"

namespace util {
namespace {

// from_chars takes no leading '+'; a sign is accepted only before a digit.
std::string_view DropPlus(std::string_view s) {
  // The digit test leaves "+-5" whole, so from_chars rejects it; cutting the '+' regardless would
  // let it through as -5.
  if (s.size() > 1 && s[0] == '+' && s[1] >= '0' && s[1] <= '9') s.remove_prefix(1);
  return s;
}

bool ParseInt64(std::string_view s, int64_t* out) {
  s = DropPlus(s);
  int64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // from_chars stops at the first character it cannot use: "12x" yields 12 with end before the x,
  // and the end test refuses it. ec covers overflow. The target is written only on success, so a
  // bad value leaves it as it was.
  if (ec != std::errc() || end != s.data() + s.size() || s.empty()) return false;
  *out = v;
  return true;
}

bool ParseDouble(std::string_view s, double* out) {
  s = DropPlus(s);
  double v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // from_chars also reads "inf" and "nan", hence the finite test.
  if (ec != std::errc() || end != s.data() + s.size() || s.empty() || !std::isfinite(v)) {
    return false;
  }
  *out = v;
  return true;
}

bool ParseBool(std::string_view s, bool* out) {
  for (std::string_view t : {"1", "t", "T", "true", "TRUE", "True"}) {
    if (s == t) return *out = true, true;
  }
  for (std::string_view f : {"0", "f", "F", "false", "FALSE", "False"}) {
    if (s == f) return *out = false, true;
  }
  return false;
}

std::string Quote(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

// What a value of the type looks like, for error texts.
const char* Want(std::string_view type_name) {
  if (type_name == "duration") return "want a duration such as 90s, 5m or 1h30m";
  if (type_name == "int") return "want a decimal integer";
  return "want a finite number";
}

}  // namespace

Flags::Flags(std::string usage_header) : header_(std::move(usage_header)) {}

void Flags::Add(Option o) { options_.push_back(std::move(o)); }

// Searches in declaration order, so of two options with the same name only the earlier is ever
// found. The pointer leads into options_ and a later Add may invalidate it.
const Flags::Option* Flags::Find(std::string_view name) const {
  for (const Option& o : options_) {
    if (o.name == name) return &o;
  }
  return nullptr;
}

void Flags::String(std::string* target, std::string_view name, std::string def,
                   std::string_view usage, bool hide_default) {
  // Built before def is moved into the target, because the text is still needed here.
  std::string shown = hide_default || def.empty() ? "" : Quote(def);
  *target = std::move(def);
  Add({std::string(name), "string", std::string(usage), std::move(shown),
       [target](std::string_view v) {
         target->assign(v);
         return true;
       }});
}

void Flags::Duration(util::Duration* target, std::string_view name, util::Duration def,
                     std::string_view usage) {
  *target = def;
  Add({std::string(name), "duration", std::string(usage), def == 0 ? "" : FormatDuration(def),
       [target](std::string_view v) {
         auto d = ParseDuration(v);
         if (!d) return false;
         *target = *d;
         return true;
       }});
}

void Flags::Int64(int64_t* target, std::string_view name, int64_t def, std::string_view usage) {
  *target = def;
  Add({std::string(name), "int", std::string(usage), def == 0 ? "" : std::to_string(def),
       [target](std::string_view v) { return ParseInt64(v, target); }});
}

void Flags::Double(double* target, std::string_view name, double def, std::string_view usage) {
  *target = def;
  Add({std::string(name), "float", std::string(usage), def == 0 ? "" : FormatJsonDouble(def),
       [target](std::string_view v) { return ParseDouble(v, target); }});
}

void Flags::Bool(bool* target, std::string_view name, bool def, std::string_view usage) {
  *target = def;
  // The empty type name is what marks a bool for Parse and Usage.
  Add({std::string(name), "", std::string(usage), def ? "true" : "",
       [target](std::string_view v) { return ParseBool(v, target); }});
}

FlagsResult Flags::Parse(const std::vector<std::string>& args) {
  FlagsResult r;
  auto fail = [&r](std::string text) {
    r.status = FlagsStatus::kError;
    r.error = std::move(text);
    return r;
  };
  size_t i = 0;
  while (i < args.size()) {
    std::string_view arg = args[i];
    if (arg.size() < 2 || arg[0] != '-') break;
    size_t dashes = arg[1] == '-' ? 2 : 1;
    if (dashes == 2 && arg.size() == 2) {
      ++i;
      break;
    }
    std::string_view name = arg.substr(dashes);
    if (name.empty() || name[0] == '-' || name[0] == '=') {
      return fail("bad flag syntax: " + std::string(arg));
    }
    // Steps past the option itself, so args[i] is now its possible value.
    ++i;
    std::string_view value;
    bool has_value = false;
    // Splits at the first '=' only: "-q=a=b" gives the name q and the value "a=b". has_value tells
    // "-q=", an empty value, from "-q" with none.
    if (size_t eq = name.find('='); eq != std::string_view::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
      has_value = true;
    }
    const Option* o = Find(name);
    if (o == nullptr) {
      if (name == "h" || name == "help") {
        r.status = FlagsStatus::kHelp;
        return r;
      }
      return fail("flag provided but not defined: -" + std::string(name));
    }
    // In "-v false" the option becomes true, and "false" ends the options and lands in rest.
    if (o->type_name.empty()) {  // bool: a value only after '='
      if (!has_value) value = "true";
      if (!o->set(value)) {
        return fail("invalid boolean value " + Quote(value) + " for -" + o->name);
      }
      continue;
    }
    if (!has_value) {
      if (i == args.size()) return fail("flag needs an argument: -" + o->name);
      // The next argument is taken whatever it looks like, so "-n -5" reads -5.
      value = args[i++];
    }
    if (!o->set(value)) {
      return fail("invalid value " + Quote(value) + " for flag -" + o->name + ": " +
                  Want(o->type_name));
    }
  }
  r.rest.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
  return r;
}

std::string Flags::Usage() const {
  std::string out = header_;
  for (const Option& o : options_) {
    out += "  -" + o.name;
    if (!o.type_name.empty()) out += " " + o.type_name;
    out += "\n        " + o.usage;
    if (!o.def_text.empty()) out += " (default " + o.def_text + ")";
    out += "\n";
  }
  return out;
}

}  // namespace util
