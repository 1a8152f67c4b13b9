/*
 * Holds one callback for the whole process: set() replaces it, and beat() does nothing while it is
 * empty.
 */
#include "queuewarden/core/WaitHeartbeat.h"

namespace waitheartbeat {
namespace {
std::function<void()>& current()
{
    static std::function<void()> beat;
    return beat;
}
} // namespace

void set(std::function<void()> beat)
{
    current() = std::move(beat);
}

void beat()
{
    if (current())
        current()();
}

} // namespace waitheartbeat
