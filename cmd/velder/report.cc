/*
 * Renders one spike with its verdicts, either as an aligned text block or as a JSON line. Each
 * form has a function that builds the whole string and a print function that writes it in one
 * call, so the JSON path can drop a spike that fails to encode before any of it reaches the
 * output. Verdicts are matched to patterns by index, so both lists must keep the same order.
 */
#include "report.h"

#include "alerts/filter.h"
#include "uaclass/uaclass.h"
#include "util/json.h"
#include "util/text.h"
#include "util/time.h"

namespace velder {
namespace {

// Writes by length, so a zero byte inside a message does not cut the report short.
void write(std::FILE* out, const std::string& s) { std::fwrite(s.data(), 1, s.size(), out); }

}  // namespace

std::string formatSpike(const features::Spike& s, const std::vector<classification>& cls) {
  util::Civil end = util::CivilOf(s.WindowEnd.UTC());
  std::string out =
      util::StrFormat("\n%02d-%02d %02d:%02d  ", end.month, end.day, end.hour, end.minute);
  out += s.Service.view();
  out += util::StrFormat("  errors=%lld (baseline %.1f/window, excess %.0f)\n",
                         static_cast<long long>(s.ErrorCount), s.BaselineMean, s.Excess);

  for (size_t i = 0; i < s.Patterns.size(); ++i) {
    const features::PatternDelta& p = s.Patterns[i];
    // The category is worked out afresh from the pattern's example event; the spike does not carry
    // it.
    std::string what = alerts::TriageOf(p.Example).Category;
    // The index is checked before the access. A failed sidecar call has the action "?", so it
    // still shows, as "[ostrevin:? ...]".
    if (i < cls.size() && !cls[i].Action.empty()) {
      what += " [ostrevin:" + cls[i].Action + util::StrFormat(" %.2f]", cls[i].Confidence);
    }
    std::string clients;
    if (p.Clients > 0) {
      clients = util::StrFormat(" [%lld client%s]", static_cast<long long>(p.Clients),
                                p.Clients == 1 ? "" : "s");
    }
    if (uaclass::IsBot(p.Example.UAClass)) {
      clients += " [";
      clients += p.Example.UAClass.view();
      clients += "]";
    }
    out += "  ";
    // "NEW" is padded to the six characters of "rising", which keeps the columns after it aligned.
    out += util::PadRight(p.Novel ? "NEW" : "rising", 6);
    out += " x";
    out += util::PadRight(std::to_string(p.Count), 4);
    out += " base ";
    out += util::PadRight(util::StrFormat("%.1f", p.BaselineMean), 6);
    out += " ";
    out += util::PadRight(what, 24);
    out += " ";
    out += ostrevinText(p.Example);
    out += clients;
    out += "\n";
  }
  return out;
}

void printSpike(std::FILE* out, const features::Spike& s, const std::vector<classification>& cls) {
  write(out, formatSpike(s, cls));
}

std::optional<std::string> spikeJSON(const features::Spike& s,
                                     const std::vector<classification>& cls) {
  util::JsonWriter w;
  w.BeginObject();
  w.Key("classifications");
  w.BeginArray();
  for (const classification& c : cls) WriteJson(&w, c);
  w.EndArray();
  w.Key("spike");
  features::WriteJson(&w, s);
  w.EndObject();
  // Encoding failures surface only here, so the result must be checked before the newline is
  // added.
  util::Result<std::string> text = std::move(w).Finish();
  if (!text) return std::nullopt;
  text->push_back('\n');
  return *std::move(text);
}

void printSpikeJSON(std::FILE* out, const features::Spike& s,
                    const std::vector<classification>& cls) {
  if (std::optional<std::string> line = spikeJSON(s, cls)) write(out, *line);
}

}  // namespace velder
