#pragma once

#include <functional>

// The signals that end a program from outside: a service manager or `kill` (SIGTERM), Ctrl+C (SIGINT) and the end
// of the session or a reload (SIGHUP). Their handler only writes the signal's number into a socket pair, whose
// other end the program's event loop watches: nothing else runs inside the handler.
namespace signalpipe {

// Puts the handlers in place and returns the end to watch (non-blocking, closed at an exec); -1 when the socket
// pair could not be made (then the handlers are not installed). Once per process.
int install();

// The number of the next signal waiting at fd (from install()), or 0 when none is.
int next(int fd);

// The last resort of an end that hangs where no bound reaches (a library call that never returns): the process
// ends with code `seconds` later, from a thread of its own, after lastWords (run on that thread) and a flush of
// the standard streams.
void exitLater(int seconds, int code, std::function<void()> lastWords = {});

} // namespace signalpipe
