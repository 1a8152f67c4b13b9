#pragma once

#include <QString>

// Where a run spends its time, for benchmarks: when the environment variable kVariable is "1", every mark
// writes "<program> step: <ms since the process started> <what>" to standard error. Otherwise a mark costs
// one cached flag test. Marks never change what a run does.
namespace steptimes {

constexpr const char* kVariable = "RXBOOK_STEP_TIMES";

bool enabled();

// what: the step that has just ended ("connected", "fetched FORM1.xlsx").
void mark(const QString& what);

// When enabled, writes "<program> peak memory: <kB> kB" to standard error: the process's own peak resident
// memory so far (VmHWM), without the processes it started. Called at the end of a run.
void reportPeakMemory();

} // namespace steptimes
