#pragma once

#include <functional>

// What a bounded wait of the window thread does every kSliceMs while it holds up the event loop (a host call
// at registration, a reader's stop): the service's keep-alive, so that a registration or a reload that waits
// for a slow host within its bounds does not count as a hung server. Only waits with a bound call it, so a
// loop that really hangs still stops the keep-alive.
namespace waitheartbeat {

constexpr int kSliceMs = 5000;

// Sets (or, with an empty function, clears) what beat() does; window thread only.
void set(std::function<void()> beat);
void beat();

} // namespace waitheartbeat
