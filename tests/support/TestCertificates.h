#pragma once

// Certificates a test shows from a relay, made with openssl: one from an authority of its own, or one the host's
// authority signs for a name of the test's choosing.

#include "support/EventWait.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QString>
#include <QStringList>

namespace testcertificates {

struct Pair
{
    QString certificate;
    QString key;
};

inline bool runOpenssl(const QStringList& arguments, QString* error)
{
    QProcess openssl;
    openssl.start(QStringLiteral("openssl"), arguments);
    if (!openssl.waitForFinished(kEventWaitMs) || openssl.exitCode() != 0) {
        *error = QString::fromLocal8Bit(openssl.readAllStandardError());
        return false;
    }
    return true;
}

// A self-signed certificate for `name` (an authority nobody trusts), in `folder` under `stem`.
inline Pair selfSigned(const QString& folder, const QString& stem, const QString& name, QString* error)
{
    const Pair pair{QDir(folder).filePath(stem + QStringLiteral(".crt")),
                    QDir(folder).filePath(stem + QStringLiteral(".key"))};
    if (!runOpenssl({QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                     QStringLiteral("rsa:2048"), QStringLiteral("-nodes"), QStringLiteral("-days"), QStringLiteral("2"),
                     QStringLiteral("-subj"), QStringLiteral("/CN=") + name, QStringLiteral("-keyout"), pair.key,
                     QStringLiteral("-out"), pair.certificate},
                    error))
        return {};
    return pair;
}

// A certificate for `subjectAltName` ("DNS:x" or "IP:1.2.3.4") signed by the authority `caCertificate` (its key
// beside it as ca.key), followed by that authority's certificate.
inline Pair signedBy(const QString& caCertificate, const QString& folder, const QString& stem,
                     const QString& subjectAltName, QString* error)
{
    const QString caKey = QFileInfo(caCertificate).dir().filePath(QStringLiteral("ca.key"));
    const QString request = QDir(folder).filePath(stem + QStringLiteral(".csr"));
    const QString extensions = QDir(folder).filePath(stem + QStringLiteral(".ext"));
    const QString leaf = QDir(folder).filePath(stem + QStringLiteral(".leaf"));
    const Pair pair{QDir(folder).filePath(stem + QStringLiteral(".crt")),
                    QDir(folder).filePath(stem + QStringLiteral(".key"))};
    {
        QFile ext(extensions);
        if (!ext.open(QIODevice::WriteOnly)) {
            *error = ext.errorString();
            return {};
        }
        ext.write(QStringLiteral("subjectAltName=%1\nextendedKeyUsage=serverAuth\n").arg(subjectAltName).toLatin1());
    }
    if (!runOpenssl({QStringLiteral("req"), QStringLiteral("-newkey"), QStringLiteral("rsa:2048"),
                     QStringLiteral("-nodes"), QStringLiteral("-subj"), QStringLiteral("/CN=relay"),
                     QStringLiteral("-keyout"), pair.key, QStringLiteral("-out"), request},
                    error) ||
        !runOpenssl({QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"), request,
                     QStringLiteral("-CA"), caCertificate, QStringLiteral("-CAkey"), caKey,
                     QStringLiteral("-CAcreateserial"), QStringLiteral("-CAserial"),
                     QDir(folder).filePath(stem + QStringLiteral(".srl")), QStringLiteral("-days"), QStringLiteral("2"),
                     QStringLiteral("-extfile"), extensions, QStringLiteral("-out"), leaf},
                    error))
        return {};
    QFile out(pair.certificate);
    QFile leafFile(leaf);
    QFile ca(caCertificate);
    if (!out.open(QIODevice::WriteOnly) || !leafFile.open(QIODevice::ReadOnly) || !ca.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot write %1").arg(pair.certificate);
        return {};
    }
    out.write(leafFile.readAll() + ca.readAll());
    return pair;
}

} // namespace testcertificates
