#include "queuewarden/core/ToolkitChatter.h"

#include <QRegularExpression>

namespace toolkitchatter {

bool isChatter(const QString& line)
{
    // Whole lines only, as Qt words them: anything else a program says (also of the toolkit's) is kept.
    static const QRegularExpression kChatter(
        QStringLiteral("^(?:This plugin does not support [A-Za-z]+\\(\\)(?: for [^ ]+)?"
                       "|QStandardPaths: XDG_RUNTIME_DIR not set, defaulting to '?/[^ ]*'?)\\s*$"));
    return kChatter.match(line).hasMatch();
}

} // namespace toolkitchatter
