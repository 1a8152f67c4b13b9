#pragma once

#include <QString>

// Lines a started program's toolkit writes to standard error by itself at every start without a screen (the
// offscreen platform's "This plugin does not support propagateSizeHints()", a service's missing
// XDG_RUNTIME_DIR). They are no message of the program's: the server leaves them out of its log, while the
// program's own lines ("rxbook message: ...") and every other line, errors included, go in.
namespace toolkitchatter {

bool isChatter(const QString& line);

} // namespace toolkitchatter
