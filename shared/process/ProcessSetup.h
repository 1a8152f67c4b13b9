#pragma once

// Process-wide settings that every executable of the system (both programs, their tools and every test)
// applies as the first thing in main(), before any thread starts: dispositions set later would race with
// threads that libraries (the office bridge, ODBC drivers) have already started.
namespace processsetup {

// A write to a peer that has gone (an office that died, a host that dropped the connection, a closed pipe)
// then fails with EPIPE, which the caller reports as an error, instead of ending the whole process with
// SIGPIPE. Safe to call more than once.
void ignoreBrokenPipes();

// No core file and no ptrace attach by other processes of the same user: a crash must not leave the host
// sign-on, which the process holds in memory, in a core file. It also makes /proc/<pid>/ of this process
// root-owned; a child gets its own flag back when it runs exec. Safe to call more than once.
void forbidCoreDumps();

// For a child between fork and exec: SIGPIPE back to its default, so that a program we start behaves as
// one started from a shell (an ignored disposition would otherwise be inherited through exec).
// Async-signal-safe.
void restoreDefaultSignalsInChild();

// For a child between fork and exec: every descriptor above standard input, output and error is closed at the
// exec, so that the child holds none of ours (sockets, the single-instance lock, host connections) for as long
// as it runs. Marked close-on-exec rather than closed at once: the pipe through which QProcess learns that the
// exec failed is such a descriptor and must stay open until the exec. Async-signal-safe.
void closeInheritedDescriptorsInChild();

} // namespace processsetup
