#pragma once

#include <QtGlobal>

// The process group a requested program runs in: the program leads a group of its own, so that it and
// everything it starts can be signalled as one, and nothing of it is left behind when it ends.
namespace processgroup {

// For the child between fork and exec (async-signal-safe): SIGPIPE back to its default, a process group of
// its own, and every descriptor from 3 up marked close-on-exec, so the program inherits only standard
// input, output and error. Marked rather than closed: QProcess reports a failed exec through a descriptor
// that must stay open until the exec.
void prepareChild();

// Sends signo to the group that leader leads; to leader alone while it has not yet made its group (it
// does so between fork and exec). Returns false when neither exists any more.
bool signalGroup(qint64 leader, int signo);

// Whether any process of the group is still alive (zombies, which wait only to be reaped, do not count).
bool hasLiveMembers(qint64 leader);

} // namespace processgroup
