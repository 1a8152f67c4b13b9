/*
 * Parses the host's settings file into a table and passes three of its entries on to the process
 * environment.
 */
#include "support/HostEnv.h"

#include <QFile>
#include <QTextStream>

bool HostEnv::load()
{
    QString path = qEnvironmentVariable("RXHOST_ENV");
    // An empty RXHOST_ENV counts the same as an unset one.
    if (path.isEmpty())
        path = QStringLiteral(RXHOST_ENV_DEFAULT);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        m_error = QStringLiteral("The simulated host is not running (no %1): start it with host/start").arg(path);
        return false;
    }
    // Cleared only once the file is open, so a failed reload keeps the earlier values.
    m_values.clear();
    QTextStream in(&file);
    while (!in.atEnd()) {
        const QString line = in.readLine().trimmed();
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        // Skips blank lines, comments, lines without "=" and lines with an empty key. Only the
        // first "=" splits: A=b=c gives key A and value b=c.
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')) || eq <= 0)
            continue;
        QString value = line.mid(eq + 1);
        // The length check keeps a lone quote from counting as both the opening and the closing
        // one.
        if (value.size() >= 2 && value.startsWith(QLatin1Char('\'')) && value.endsWith(QLatin1Char('\'')))
            value = value.mid(1, value.size() - 2);
        m_values.insert(line.left(eq), value);
    }
    for (const char* name : {"ODBCSYSINI", "ODBCINI", "CUPS_SERVER"}) {
        // A missing or empty entry leaves the variable as the process inherited it.
        const QString v = m_values.value(QString::fromLatin1(name));
        if (!v.isEmpty())
            qputenv(name, v.toLocal8Bit());
    }
    return true;
}
