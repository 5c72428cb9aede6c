// velder replays the error events stored in ClickHouse over a past UTC range
// and reports the spikes that alert detection would have raised.
#include "options.h"
#include "run.h"
#include "util/log.h"

int main(int argc, char** argv) {
  velder::ParseResult parsed = velder::ParseOptions(argc, argv);
  if (!parsed) {
    if (parsed.error().exit_code == 1) util::Fatal(parsed.error().message);
    return parsed.error().exit_code;
  }
  return velder::Run(*parsed);
}
