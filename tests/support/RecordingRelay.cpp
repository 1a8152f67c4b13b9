/*
 * Relays TCP connections on a thread of its own and logs the bytes both ends send. run() opens one
 * server per port, and each accepted socket gets a RelayedConnection that pairs it with a socket
 * to the host. The servers and sockets belong to the relay's thread; the log and the start-up
 * flags are shared with the test's thread and guarded by m_mutex.
 */
#include "support/RecordingRelay.h"

#include "support/EventWait.h"

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QHostAddress>
#include <QMutexLocker>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>

namespace {

constexpr quint16 kFtpPort = 21;
constexpr quint16 kDatabasePort = 5432;
constexpr int kConnectMs = 10000;
// PostgreSQL's requests for TLS and for GSS encryption: length 8, then the request code.
const QByteArray kSslRequest = QByteArray::fromHex("0000000804d2162f");
const QByteArray kGssRequest = QByteArray::fromHex("0000000804d21630");

// One program connection and its connection to the host.
class RelayedConnection : public QObject
{
public:
    // The program's socket is the parent, so its deleteLater() on disconnection also removes this
    // object and the host socket. Connecting blocks the relay's thread, and with it the other
    // connections, for up to kConnectMs.
    RelayedConnection(RecordingRelay& relay, QTcpSocket* program, quint16 port)
        : QObject(program), m_relay(relay), m_program(program), m_port(port), m_host(new QTcpSocket(this))
    {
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
        // Bytes that came before readyRead was connected may raise no further signal, so they are
        // fetched here.
        fromProgram();
    }

private:
    void fromProgram()
    {
        QByteArray bytes = m_program->readAll();
        if (bytes.isEmpty())
            return;
        // Recorded before filtering: the log keeps a TLS request that the host never receives,
        // while the relay's own answers are not logged.
        m_relay.record(bytes);
        if (m_relay.refusesTls())
            bytes = withoutTlsRequests(bytes);
        if (!bytes.isEmpty())
            m_host->write(bytes);
    }

    void fromHost()
    {
        const QByteArray bytes = m_host->readAll();
        m_relay.record(bytes);
        m_program->write(bytes);
    }

    // Answers the program's TLS requests as a host without TLS would; returns what is left for the host.
    QByteArray withoutTlsRequests(const QByteArray& bytes)
    {
        // Only the opening packets can be encryption requests. A lone 8-byte request is answered
        // "N" and nothing is left to forward; any other packet ends the check for this connection.
        if (m_port == kDatabasePort && m_firstPacket) {
            m_firstPacket = false;
            if (bytes.startsWith(kSslRequest) || bytes.startsWith(kGssRequest)) {
                m_program->write("N");
                m_firstPacket = true; // the startup packet (or the other request) follows
                return bytes.mid(kSslRequest.size());
            }
            return bytes;
        }
        if (m_port != kFtpPort)
            return bytes;
        // FTP commands are judged as whole lines, so an unfinished one waits here for the next
        // read. With "AUTH TLS\r\nUS" the end is found at 8, 10 bytes are taken out and answered,
        // and "US" stays behind.
        m_line += bytes;
        QByteArray forward;
        qsizetype end = 0;
        while ((end = m_line.indexOf("\r\n")) >= 0) {
            const QByteArray line = m_line.left(end + 2);
            m_line.remove(0, end + 2);
            if (line.toUpper().startsWith("AUTH "))
                m_program->write("534 TLS is not offered by this host.\r\n");
            else
                forward += line;
        }
        return forward;
    }

    RecordingRelay& m_relay;
    QTcpSocket* m_program;
    const quint16 m_port;
    QTcpSocket* m_host;
    QByteArray m_line;
    bool m_firstPacket = true;
};

} // namespace

RecordingRelay::RecordingRelay(QString listenAddress, QString hostAddress, QList<quint16> ports, bool refuseTls)
    : m_listenAddress(std::move(listenAddress)), m_hostAddress(std::move(hostAddress)), m_ports(std::move(ports)),
      m_refuseTls(refuseTls)
{
}

// The thread uses the members, so it must have ended before they are destroyed.
RecordingRelay::~RecordingRelay()
{
    quit();
    wait();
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

void RecordingRelay::record(const QByteArray& bytes)
{
    QMutexLocker lock(&m_mutex);
    m_recorded += bytes;
}

void RecordingRelay::run()
{
    QList<QTcpServer*> servers;
    for (const quint16 port : m_ports) {
        auto* server = new QTcpServer;
        // Listed before listen(), so that a server that fails is deleted with the others.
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
                new RelayedConnection(*this, program, port);
        });
    }
    {
        // Set once every port listens. A program may connect before exec() runs: the system queues
        // the connection until the event loop accepts it.
        QMutexLocker lock(&m_mutex);
        m_listening = true;
    }
    exec();
    // Sockets from nextPendingConnection() are children of their server, so this also ends the
    // connections still open.
    qDeleteAll(servers);
}
