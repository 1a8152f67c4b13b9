/*
 * Hands a program or a file to the system and turns the outcome into one of two fixed texts.
 */
#include "rxbook/core/ProgramStart.h"

#include <QDesktopServices>
#include <QProcess>
#include <QUrl>

namespace {

const QString kStarted = QStringLiteral("Process terminated");
const QString kFailed = QStringLiteral("Error starting Process!");

} // namespace

QString startProgram(const QString& program, const QStringList& arguments)
{
    if (program.isEmpty())
        return kFailed;
    try {
        return QProcess::startDetached(program, arguments) ? kStarted : kFailed;
    } catch (...) {
        // Said in the answer: the caller shows or logs it.
        return kFailed;
    }
}

QString openInSpreadsheetProgram(const QString& file)
{
    if (file.isEmpty())
        return kFailed;
    // fromLocalFile takes the path literally, so a blank, "#" or "%" in a file name needs no
    // escaping.
    return QDesktopServices::openUrl(QUrl::fromLocalFile(file)) ? kStarted : kFailed;
}
