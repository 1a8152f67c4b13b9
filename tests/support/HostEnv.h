#pragma once

#include <QHash>
#include <QString>

// The facts of the running simulated host, as host/start wrote them (KEY=VALUE lines).
// Loading also exports the environment the host's clients need (ODBCSYSINI, ODBCINI, CUPS_SERVER),
// so that code under test finds the data source and the printer as a program would.
class HostEnv
{
public:
    // Reads the file named by RXHOST_ENV; false (with the reason in error()) when the host is not running.
    bool load();

    QString value(const QString& key) const { return m_values.value(key); }
    QString error() const { return m_error; }

    QString address() const { return value(QStringLiteral("RXHOST_ADDRESS")); } // FTP host, also the data source
    QString dataSource() const { return value(QStringLiteral("RXHOST_DSN")); }
    QString user() const { return value(QStringLiteral("RXHOST_USER")); }
    QString password() const { return value(QStringLiteral("RXHOST_PASSWORD")); }
    QString library() const { return value(QStringLiteral("RXHOST_LIBRARY")); }
    QString pdfDir() const { return value(QStringLiteral("RXHOST_PDF_DIR")); }

    // A sample template's absolute path on the host: a stream file in the library's template folder
    // (RXHOST_TEMPLATE_FOLDER/<library>/<name>; the data library unless `library` is given).
    QString templatePath(const QString& name, const QString& library = QString()) const
    {
        return value(QStringLiteral("RXHOST_TEMPLATE_FOLDER")) + QLatin1Char('/') +
               (library.isEmpty() ? this->library() : library) + QLatin1Char('/') + name;
    }
    // The local file the host serves under that path.
    QString servedTemplate(const QString& name, const QString& library = QString()) const
    {
        return value(QStringLiteral("RXHOST_FTP_ROOT")) + templatePath(name, library);
    }

private:
    QHash<QString, QString> m_values;
    QString m_error;
};

// In a test slot: skip nothing, fail loudly when the host is not there.
#define REQUIRE_HOST(env)                                                                                              \
    do {                                                                                                               \
        if (!(env).load())                                                                                             \
            QFAIL(qPrintable((env).error()));                                                                          \
    } while (false)
