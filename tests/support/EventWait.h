#pragma once

// How long a test waits for an event that must come (a reply, a log line, a process end). Generous, since a
// busy machine may be slow by seconds; a wait whose event comes returns at once, so only a failing test
// waits it out.
constexpr int kEventWaitSeconds = 120;
constexpr int kEventWaitMs = kEventWaitSeconds * 1000;
