// The spike report of velder: a text block per spike for a terminal, or one
// JSON line per spike for tools. Both take the spike and its verdict list,
// one classification per pattern in pattern order (an empty action: no
// verdict).
#ifndef VELDER_CMD_VELDER_REPORT_H_
#define VELDER_CMD_VELDER_REPORT_H_

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "features/features.h"
#include "sidecar.h"

namespace velder {

// The text block: a blank line, the header
//   "MM-DD hh:mm  <service>  errors=<n> (baseline <%.1f>/window, excess <%.0f>)"
// with the window end in UTC, then per pattern
//   "  <tag:6> x<count:4> base <baseline %.1f:6> <category+verdict:24> <event text><clients>"
// with widths counted in code points and wider values written whole. A
// verdict list shorter than the patterns counts as "no verdict" for the rest.
std::string formatSpike(const features::Spike& s, const std::vector<classification>& cls);
// Writes formatSpike to out; write errors are ignored.
void printSpike(std::FILE* out, const features::Spike& s, const std::vector<classification>& cls);

// {"classifications":[...],"spike":{...}} and a newline; nullopt when the
// spike cannot be encoded (a non-finite number).
std::optional<std::string> spikeJSON(const features::Spike& s,
                                     const std::vector<classification>& cls);
// Writes spikeJSON to out; a spike that cannot be encoded and write errors
// are skipped silently.
void printSpikeJSON(std::FILE* out, const features::Spike& s,
                    const std::vector<classification>& cls);

}  // namespace velder

#endif  // VELDER_CMD_VELDER_REPORT_H_
