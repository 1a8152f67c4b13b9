#pragma once

// A TCP relay that a test puts between a program and the simulated host, on the host's relay address
// (RXHOST_RELAY_ADDRESS, which the host certificate and an ODBC data source name too): it forwards each port to
// the same port of the host and records every byte that crosses, both ways. What it does with TLS:
//   Pass            relays it untouched (the program and the host talk TLS through it)
//   Strip           plays a host that offers no TLS (or a network that strips it): an FTP "AUTH" is answered "534"
//                   and PostgreSQL's TLS request "N" by the relay itself, and the rest is relayed, so the program
//                   meets a host in clear
//   OwnCertificate  answers the TLS requests itself ("234", "S") and shows its own certificate (setCertificate);
//                   what it decrypts it records and relays to the host in clear, and it answers PBSZ itself and
//                   refuses PROT P ("536"). With a certificate the program must not trust, nothing should follow
//                   the handshake; with one it trusts, the relay plays a host whose FTP server refuses PROT P.

#include <QByteArray>
#include <QList>
#include <QMutex>
#include <QString>
#include <QThread>

class RecordingRelay : public QThread
{
public:
    enum class Tls { Pass, Strip, OwnCertificate };

    RecordingRelay(QString listenAddress, QString hostAddress, QList<quint16> ports, Tls tls);
    ~RecordingRelay() override;

    // The PEM certificate (with its chain) and key shown in OwnCertificate; set before startListening.
    void setCertificate(const QString& certificateFile, const QString& keyFile);

    // Starts the relay's thread and waits until every port listens; false with the reason otherwise.
    bool startListening(QString* error);
    // Everything that crossed so far, both ways, in the order it arrived (decrypted where the relay decrypts).
    QByteArray recorded() const;
    // The connections programs made to the relay so far, on any port.
    int connectionCount() const;

    // Called on the relay's thread.
    void record(const QByteArray& bytes);
    void countConnection();
    Tls tls() const { return m_tls; }
    QString hostAddress() const { return m_hostAddress; }
    QString certificateFile() const { return m_certificateFile; }
    QString keyFile() const { return m_keyFile; }

protected:
    void run() override;

private:
    const QString m_listenAddress;
    const QString m_hostAddress;
    const QList<quint16> m_ports;
    const Tls m_tls;
    QString m_certificateFile;
    QString m_keyFile;
    mutable QMutex m_mutex;
    QByteArray m_recorded;
    int m_connections = 0;
    QString m_error;
    bool m_listening = false;
    bool m_failed = false;
};
