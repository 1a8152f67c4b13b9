#include "support/RecordingRelay.h"

#include "support/EventWait.h"

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QFile>
#include <QHostAddress>
#include <QMutexLocker>
#include <QPointer>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>

namespace {

constexpr quint16 kFtpPort = 21;
constexpr quint16 kDatabasePort = 5432;
constexpr int kConnectMs = 10000;
// PostgreSQL's requests for TLS and for GSS encryption: length 8, then the request code.
const QByteArray kSslRequest = QByteArray::fromHex("0000000804d2162f");
const QByteArray kGssRequest = QByteArray::fromHex("0000000804d21630");

using Tls = RecordingRelay::Tls;

// Hands out sockets that can start TLS on a connection that began in clear.
class RelayServer : public QTcpServer
{
protected:
    void incomingConnection(qintptr descriptor) override
    {
        auto* socket = new QSslSocket(this);
        if (!socket->setSocketDescriptor(descriptor)) {
            delete socket;
            return;
        }
        addPendingConnection(socket);
    }
};

// One program connection and its connection to the host.
class RelayedConnection : public QObject
{
public:
    RelayedConnection(RecordingRelay& relay, QSslSocket* program, quint16 port)
        : QObject(program), m_relay(relay), m_program(program), m_port(port), m_host(new QTcpSocket(this))
    {
        m_relay.countConnection();
        m_host->connectToHost(QHostAddress(relay.hostAddress()), port);
        if (!m_host->waitForConnected(kConnectMs)) {
            program->disconnectFromHost();
            return;
        }
        connect(program, &QTcpSocket::readyRead, this, [this] { fromProgram(); });
        connect(m_host, &QTcpSocket::readyRead, this, [this] { fromHost(); });
        connect(program, &QTcpSocket::disconnected, this, [this] { m_host->disconnectFromHost(); });
        connect(m_host, &QTcpSocket::disconnected, this, [this] { m_program->disconnectFromHost(); });
        connect(program, &QTcpSocket::disconnected, program, &QObject::deleteLater);
        // A handshake the program refused ends its connection.
        connect(program, &QSslSocket::sslErrors, program, [program](const QList<QSslError>&) { program->abort(); });
        fromProgram();
    }

private:
    bool intercepting() const { return m_relay.tls() == Tls::OwnCertificate; }

    void fromProgram()
    {
        QByteArray bytes = m_program->readAll();
        if (bytes.isEmpty())
            return;
        m_relay.record(bytes);
        if (m_relay.tls() != Tls::Pass)
            bytes = answeredByTheRelay(bytes);
        if (!bytes.isEmpty())
            m_host->write(bytes);
    }

    void fromHost()
    {
        const QByteArray bytes = m_host->readAll();
        m_relay.record(bytes);
        m_program->write(bytes);
    }

    void showOwnCertificate()
    {
        QFile certificate(m_relay.certificateFile());
        QFile key(m_relay.keyFile());
        if (!certificate.open(QIODevice::ReadOnly) || !key.open(QIODevice::ReadOnly)) {
            m_program->abort();
            return;
        }
        const QList<QSslCertificate> chain = QSslCertificate::fromData(certificate.readAll(), QSsl::Pem);
        m_program->setLocalCertificateChain(chain);
        m_program->setPrivateKey(QSslKey(key.readAll(), QSsl::Rsa, QSsl::Pem));
        m_program->setPeerVerifyMode(QSslSocket::VerifyNone);
        m_program->startServerEncryption();
    }

    // Answers what the relay answers itself (the TLS requests, and PBSZ and PROT once it decrypts); returns what is
    // left for the host.
    QByteArray answeredByTheRelay(const QByteArray& bytes)
    {
        if (m_port == kDatabasePort && m_firstPacket) {
            m_firstPacket = false;
            if (bytes.startsWith(kGssRequest)) {
                m_program->write("N");
                m_firstPacket = true; // the startup packet (or the TLS request) follows
                return answeredByTheRelay(bytes.mid(kGssRequest.size()));
            }
            if (bytes.startsWith(kSslRequest)) {
                if (intercepting()) {
                    m_program->write("S");
                    m_program->flush();
                    showOwnCertificate();
                } else {
                    m_program->write("N");
                }
                m_firstPacket = true;
                return bytes.mid(kSslRequest.size());
            }
            return bytes;
        }
        if (m_port != kFtpPort)
            return bytes;
        m_line += bytes;
        QByteArray forward;
        qsizetype end = 0;
        while ((end = m_line.indexOf("\r\n")) >= 0) {
            const QByteArray line = m_line.left(end + 2);
            m_line.remove(0, end + 2);
            const QByteArray verb = line.toUpper().left(5);
            if (verb.startsWith("AUTH ") && intercepting()) {
                m_program->write("234 Security environment established; starting TLS.\r\n");
                m_program->flush();
                showOwnCertificate();
            } else if (verb.startsWith("AUTH ")) {
                m_program->write("534 TLS is not offered by this host.\r\n");
            } else if (verb.startsWith("PBSZ") && intercepting()) {
                m_program->write("200 PBSZ=0\r\n");
            } else if (verb.startsWith("PROT") && intercepting()) {
                m_program->write("536 PROT P is not supported.\r\n");
            } else {
                forward += line;
            }
        }
        return forward;
    }

    RecordingRelay& m_relay;
    QSslSocket* m_program;
    const quint16 m_port;
    QTcpSocket* m_host;
    QByteArray m_line;
    bool m_firstPacket = true;
};

} // namespace

RecordingRelay::RecordingRelay(QString listenAddress, QString hostAddress, QList<quint16> ports, Tls tls)
    : m_listenAddress(std::move(listenAddress)), m_hostAddress(std::move(hostAddress)), m_ports(std::move(ports)),
      m_tls(tls)
{
}

// The thread uses the members, so it must have ended before they are destroyed.
RecordingRelay::~RecordingRelay()
{
    quit();
    wait();
}

void RecordingRelay::setCertificate(const QString& certificateFile, const QString& keyFile)
{
    m_certificateFile = certificateFile;
    m_keyFile = keyFile;
}

// Polls the flags that run() sets, for at most kEventWaitMs. error must not be null, as it is
// written on failure.
bool RecordingRelay::startListening(QString* error)
{
    start();
    const QDeadlineTimer deadline(kEventWaitMs);
    while (!deadline.hasExpired()) {
        {
            QMutexLocker lock(&m_mutex);
            if (m_listening)
                return true;
            if (m_failed) {
                *error = m_error;
                return false;
            }
        }
        QThread::msleep(20);
    }
    *error = QStringLiteral("the relay did not start listening");
    return false;
}

QByteArray RecordingRelay::recorded() const
{
    QMutexLocker lock(&m_mutex);
    return m_recorded;
}

int RecordingRelay::connectionCount() const
{
    QMutexLocker lock(&m_mutex);
    return m_connections;
}

void RecordingRelay::record(const QByteArray& bytes)
{
    QMutexLocker lock(&m_mutex);
    m_recorded += bytes;
}

void RecordingRelay::countConnection()
{
    QMutexLocker lock(&m_mutex);
    ++m_connections;
}

void RecordingRelay::run()
{
    QList<QTcpServer*> servers;
    for (const quint16 port : m_ports) {
        auto* server = new RelayServer;
        servers << server;
        if (!server->listen(QHostAddress(m_listenAddress), port)) {
            QMutexLocker lock(&m_mutex);
            m_error =
                QStringLiteral("cannot listen on %1:%2: %3").arg(m_listenAddress).arg(port).arg(server->errorString());
            m_failed = true;
            qDeleteAll(servers);
            return;
        }
        QObject::connect(server, &QTcpServer::newConnection, server, [this, server, port] {
            while (QTcpSocket* program = server->nextPendingConnection())
                new RelayedConnection(*this, static_cast<QSslSocket*>(program), port);
        });
    }
    {
        QMutexLocker lock(&m_mutex);
        m_listening = true;
    }
    exec();
    qDeleteAll(servers);
}
