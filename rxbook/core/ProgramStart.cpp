#include "rxbook/core/ProgramStart.h"

#include <QDesktopServices>
#include <QProcess>
#include <QUrl>

namespace {

const QString kStarted = QStringLiteral("Process terminated");
const QString kFailed = QStringLiteral("Error starting Process!");

bool isSpreadsheetProgram(const QString& program)
{
    return program.compare(QLatin1String("EXCEL"), Qt::CaseInsensitive) == 0;
}

} // namespace

QString startProgram(const QString& program, const QString& parameters)
{
    if (isSpreadsheetProgram(program))
        return startProgram(program, QStringList{parameters});
    return startProgram(program, QProcess::splitCommand(parameters));
}

QString startProgram(const QString& program, const QStringList& arguments)
{
    try {
        if (isSpreadsheetProgram(program)) {
            // The whole text is the file, blanks included.
            const QString file = arguments.join(QLatin1Char(' '));
            if (file.isEmpty())
                return kFailed;
            return QDesktopServices::openUrl(QUrl::fromLocalFile(file)) ? kStarted : kFailed;
        }
        if (program.isEmpty())
            return kFailed;
        return QProcess::startDetached(program, arguments) ? kStarted : kFailed;
    } catch (...) {
        return kFailed;
    }
}
