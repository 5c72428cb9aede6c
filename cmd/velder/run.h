// The replay run of velder: load the events of the range once, mark bad
// actors once, then evaluate alert detection at every step of the range and
// report what survives the repeat suppressor.
#ifndef VELDER_CMD_VELDER_RUN_H_
#define VELDER_CMD_VELDER_RUN_H_

#include <cstdint>
#include <cstdio>
#include <vector>

#include "features/features.h"
#include "options.h"

namespace velder {

// Everything after loading: marks bad actors in `events` (loaded in time
// order), logs the bad-actor tally and the event count, evaluates the
// instants origin + window, + step, ... up to and including the end, where
// origin = start + baseline-windows * window, and writes each reported spike
// to `out` as text or a JSON line; then logs the muted tally (normal mode)
// and the summary line. `cfg` is the detector settings with DataSince set.
// Returns the number of reported spikes.
int64_t Replay(std::vector<features::Event>& events, const Options& o,
               const features::SpikeConfig& cfg, std::FILE* out);

// The whole run against the store named by the options. Fatal errors (the
// store cannot be opened, loading fails) end the process with status 1;
// otherwise returns 0.
int Run(const Options& o);

}  // namespace velder

#endif  // VELDER_CMD_VELDER_RUN_H_
