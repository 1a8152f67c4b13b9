#include "RequestEntry.h"

namespace {
const QLatin1String kExecTag("EXEC=(");
const QLatin1String kParmTag("PARM=(");
const QLatin1Char kClose(')');
} // namespace

RequestEntry parseRequestEntry(const QString& text)
{
    RequestEntry entry;
    const qsizetype execPos = text.indexOf(kExecTag);
    if (execPos < 0)
        return entry;
    entry.hasExec = true;

    // The program's part runs from "EXEC=(" to the first ")" of the whole entry. A ")" before "EXEC=("
    // (parameters written first) leaves the program empty.
    QString rest = text;
    const qsizetype closePos = text.indexOf(kClose);
    if (closePos > execPos) {
        const qsizetype partLength = closePos - execPos + 1;
        entry.program = text.mid(execPos + kExecTag.size(), partLength - kExecTag.size() - 1);
        rest.remove(execPos, partLength);
    }

    // Without "PARM=(" the parameters start where "PARM=(" would have ended had it opened the rest.
    const qsizetype parmPos = rest.indexOf(kParmTag);
    const qsizetype start = parmPos < 0 ? kParmTag.size() - 1 : parmPos + kParmTag.size();
    const qsizetype end = rest.indexOf(kClose);
    if (end > start)
        entry.parameters = rest.mid(start, end - start);
    return entry;
}

bool isQuitEntry(const QString& text)
{
    return text == QLatin1String("QUIT");
}
