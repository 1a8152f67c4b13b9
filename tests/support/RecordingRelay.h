#pragma once

// A TCP relay that a test puts between a program and the simulated host, on the host's relay address
// (RXHOST_RELAY_ADDRESS, which the host certificate and an ODBC data source name too): it forwards each port to
// the same port of the host and records every byte that crosses, both ways. With refuseTls it plays a host
// that offers no TLS (or a network that strips it): an FTP "AUTH" is answered "534" and PostgreSQL's TLS request
// "N" by the relay itself, and the rest is relayed, so the program meets a host in clear.

#include <QByteArray>
#include <QList>
#include <QMutex>
#include <QString>
#include <QThread>

class RecordingRelay : public QThread
{
public:
    RecordingRelay(QString listenAddress, QString hostAddress, QList<quint16> ports, bool refuseTls);
    ~RecordingRelay() override;

    // Starts the relay's thread and waits until every port listens; false with the reason otherwise.
    bool startListening(QString* error);
    // Everything that crossed so far, both ways, in the order it arrived.
    QByteArray recorded() const;

    // Called on the relay's thread.
    void record(const QByteArray& bytes);
    bool refusesTls() const { return m_refuseTls; }
    QString hostAddress() const { return m_hostAddress; }

protected:
    void run() override;

private:
    const QString m_listenAddress;
    const QString m_hostAddress;
    const QList<quint16> m_ports;
    const bool m_refuseTls;
    mutable QMutex m_mutex;
    QByteArray m_recorded;
    QString m_error;
    bool m_listening = false;
    bool m_failed = false;
};
