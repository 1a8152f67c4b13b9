#pragma once

#include <QString>

// The password of Queuewarden --setup: asked for on the terminal without echo when standard input is one,
// otherwise the first line of standard input (a pipe, a here-document, a file: "< password-file"), without
// its line end. Empty when none came.
QString readSetupPassword(const QString& prompt);
