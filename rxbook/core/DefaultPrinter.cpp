/*
 * Runs lpstat as a child process and cuts the default printer's name out of its answer; a failure
 * at any step ends as an empty string.
 */
#include "rxbook/core/DefaultPrinter.h"

#include <QProcess>
#include <QStringList>

namespace defaultprinter {

QString commandOutput(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.start(program, arguments);
    // This is also false when the program could not be started, so that case ends here too.
    if (!process.waitForFinished(kQuerySeconds * 1000)) {
        process.kill();
        process.waitForFinished();
        return {};
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return {};
    return QString::fromLocal8Bit(process.readAllStandardOutput());
}

QString name()
{
    // "system default destination: NAME"
    const QString output = commandOutput(QStringLiteral("lpstat"), {QStringLiteral("-d")});
    const qsizetype colon = output.indexOf(QLatin1Char(':'));
    return colon >= 0 ? output.mid(colon + 1).trimmed() : QString();
}

} // namespace defaultprinter
