#include "queuewarden/core/RequestEntry.h"

namespace {
const QLatin1String kExecTag("EXEC=(");
const QLatin1String kParmTag("PARM=(");
const QLatin1Char kClose(')');

// C0 controls, DEL and the C1 controls (one of which, NEL, some viewers take for a line end).
bool isControl(char16_t c)
{
    return c < 0x20 || (c >= 0x7f && c <= 0x9f);
}
QString withoutTrailingBlanks(QString text)
{
    while (text.endsWith(QLatin1Char(' ')))
        text.chop(1);
    return text;
}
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
    // Host programs in RPG or CL pass the key in a fixed-length field: the blanks after it are padding.
    if (end > start)
        entry.parameters = withoutTrailingBlanks(rest.mid(start, end - start));
    return entry;
}

bool isQuitEntry(const QString& text)
{
    // A host job writes its entries as fixed-length fields: a "QUIT" padded with blanks is the same "QUIT".
    return withoutTrailingBlanks(text) == QLatin1String("QUIT");
}

QString entryForLog(const QString& text)
{
    QString line;
    line.reserve(text.size());
    for (const QChar ch : text) {
        const char16_t c = ch.unicode();
        switch (c) {
        case u'\\':
            line += QLatin1String("\\\\");
            break;
        case u'\n':
            line += QLatin1String("\\n");
            break;
        case u'\r':
            line += QLatin1String("\\r");
            break;
        case u'\t':
            line += QLatin1String("\\t");
            break;
        case u'\u2028':
        case u'\u2029':
            line += QStringLiteral("\\u%1").arg(int(c), 4, 16, QLatin1Char('0'));
            break;
        default:
            if (isControl(c))
                line += QStringLiteral("\\x%1").arg(int(c), 2, 16, QLatin1Char('0'));
            else
                line += ch;
        }
    }
    return line;
}
