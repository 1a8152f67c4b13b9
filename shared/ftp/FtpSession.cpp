#include "FtpSession.h"

#include "HostError.h"

#include <QEventLoop>
#include <QPointer>
#include <QSaveFile>
#include <QUrl>

#include <curl/curl.h>

#include <functional>
#include <mutex>
#include <thread>

namespace {

void initCurlOnce()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Everything the worker thread touches while libcurl runs.
struct Transfer
{
    const FtpJob* job = nullptr;
    std::function<void(const QString&)> log; // thread-safe: posts to the session's thread
    QSaveFile* out = nullptr;
    QString writeError;
    QString lastReply;
    bool quitSent = false;
    QString quitReply;
    FtpResult::Stage stage = FtpResult::Stage::Connect;
    bool directorySent = false;
    QStringList commandVerbs;
};

QString verbOf(const QString& line)
{
    return line.section(QLatin1Char(' '), 0, 0).trimmed().toUpper();
}

void noteSent(Transfer& t, const QString& chunk)
{
    using Stage = FtpResult::Stage;
    const QString verb = verbOf(chunk);
    if (verb == QLatin1String("USER") || verb == QLatin1String("PASS") || verb == QLatin1String("ACCT") ||
        verb == QLatin1String("PWD") || verb == QLatin1String("AUTH")) {
        t.stage = Stage::Login;
    } else if (verb == QLatin1String("QUIT")) {
        t.stage = Stage::Quit;
        t.quitSent = true;
    } else if (verb == QLatin1String("CWD") && !t.directorySent && !t.job->directory.isEmpty()) {
        t.stage = Stage::Directory;
        t.directorySent = true;
    } else if (t.stage != Stage::Transfer && t.commandVerbs.contains(verb)) {
        t.stage = Stage::Command;
    } else {
        t.stage = Stage::Transfer;
    }
}

int debugCallback(CURL*, curl_infotype type, char* data, size_t size, void* userp)
{
    auto* t = static_cast<Transfer*>(userp);
    if (type != CURLINFO_HEADER_IN && type != CURLINFO_HEADER_OUT)
        return 0;
    // The control connection speaks bytes; one character per byte.
    const QString chunk = QString::fromLatin1(data, static_cast<qsizetype>(size));
    if (type == CURLINFO_HEADER_OUT) {
        noteSent(*t, chunk);
        t->log(FtpSession::maskedOutgoing(chunk));
    } else {
        // The reason for a failure is the reply before QUIT, not QUIT's own.
        if (t->stage != FtpResult::Stage::Quit)
            t->lastReply = chunk;
        else
            t->quitReply += chunk;
        t->log(chunk);
    }
    return 0;
}

size_t writeCallback(char* data, size_t size, size_t count, void* userp)
{
    auto* t = static_cast<Transfer*>(userp);
    const size_t bytes = size * count;
    if (!t->out)
        return 0;
    if (t->out->write(data, static_cast<qint64>(bytes)) != static_cast<qint64>(bytes)) {
        t->writeError = t->out->errorString();
        return 0;
    }
    return bytes;
}

// A host name goes into the URL as it is; refuse anything that would change the URL's meaning.
void checkHostName(const QString& host)
{
    static const QString forbidden = QStringLiteral("/@?#[]\\ ");
    for (const QChar c : host) {
        if (forbidden.contains(c) || c.unicode() < 0x21 || c.unicode() > 0x7e)
            throw HostError(QStringLiteral("The host name \"%1\" is not valid.").arg(host));
    }
}

void checkLine(const QString& line)
{
    if (line.contains(QLatin1Char('\r')) || line.contains(QLatin1Char('\n')))
        throw HostError(QStringLiteral("An FTP command may not contain a line break: %1").arg(line.simplified()));
}

QString urlFor(const FtpJob& job)
{
    QString path = job.remoteFile;
    QString encoded;
    // A leading "/" is an absolute path: the URL's path then starts with an empty segment ("//").
    const QStringList segments = path.split(QLatin1Char('/'));
    for (qsizetype i = 0; i < segments.size(); ++i) {
        if (i > 0)
            encoded += QLatin1Char('/');
        encoded += QString::fromLatin1(QUrl::toPercentEncoding(segments.at(i)));
    }
    return QStringLiteral("ftp://%1:%2/%3").arg(job.host).arg(job.port).arg(encoded);
}

bool serverRefused(CURLcode rc)
{
    switch (rc) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_WRITE_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_GOT_NOTHING:
        return false;
    default:
        return true;
    }
}

FtpResult perform(Transfer& t, int responseTimeoutSeconds)
{
    const FtpJob& job = *t.job;
    FtpResult result;

    CURL* curl = curl_easy_init();
    if (!curl) {
        result.failedStage = FtpResult::Stage::Connect;
        result.errorText = QStringLiteral("The FTP client could not be initialised.");
        return result;
    }

    const QByteArray url = urlFor(job).toUtf8();
    const QByteArray user = job.user.toLatin1();
    const QByteArray password = job.password.toLatin1();

    curl_slist* quote = nullptr;
    QList<QByteArray> lines; // curl_slist copies, but keep the bytes alive regardless
    if (!job.directory.isEmpty())
        lines << QStringLiteral("CWD %1").arg(job.directory).toLatin1();
    for (const QString& command : job.commands)
        lines << (QLatin1Char('*') + command).toLatin1();
    for (const QByteArray& line : std::as_const(lines))
        quote = curl_slist_append(quote, line.constData());

    curl_easy_setopt(curl, CURLOPT_URL, url.constData());
    curl_easy_setopt(curl, CURLOPT_USERNAME, user.constData());
    curl_easy_setopt(curl, CURLOPT_PASSWORD, password.constData());
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_IPRESOLVE, CURL_IPRESOLVE_V4);
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
    // A path such as /QSYS.LIB/COUDATA.LIB is one directory on the host, not a walk through it.
    curl_easy_setopt(curl, CURLOPT_FTP_FILEMETHOD, static_cast<long>(CURLFTPMETHOD_SINGLECWD));
    // Active mode: announce a port on the control connection's own address.
    curl_easy_setopt(curl, CURLOPT_FTPPORT, "-");
    curl_easy_setopt(curl, CURLOPT_TRANSFERTEXT, 0L);
    curl_easy_setopt(curl, CURLOPT_SERVER_RESPONSE_TIMEOUT, static_cast<long>(responseTimeoutSeconds));
    // Close the connection at the end of the job, so QUIT goes out (and into the log) now.
    curl_easy_setopt(curl, CURLOPT_FORBID_REUSE, 1L);
    curl_easy_setopt(curl, CURLOPT_VERBOSE, 1L);
    curl_easy_setopt(curl, CURLOPT_DEBUGFUNCTION, debugCallback);
    curl_easy_setopt(curl, CURLOPT_DEBUGDATA, &t);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, writeCallback);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
    if (quote)
        curl_easy_setopt(curl, CURLOPT_QUOTE, quote);
    if (job.remoteFile.isEmpty())
        curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);

    const CURLcode rc = curl_easy_perform(curl);
    curl_slist_free_all(quote);
    curl_easy_cleanup(curl);

    if (rc == CURLE_OK) {
        result.transferred = !job.remoteFile.isEmpty();
        // libcurl does not count a failed QUIT against the job; the printer does (the file still arrived).
        if (t.quitSent && !t.quitReply.startsWith(QLatin1Char('2'))) {
            result.failedStage = FtpResult::Stage::Quit;
            result.errorText = t.quitReply.trimmed().isEmpty() ? QStringLiteral("The host did not answer QUIT.")
                                                               : t.quitReply.trimmed();
            return result;
        }
        result.ok = true;
        return result;
    }

    result.failedStage = t.stage;
    if (rc == CURLE_WRITE_ERROR && !t.writeError.isEmpty()) {
        result.errorText = QStringLiteral("Cannot write %1: %2").arg(job.localFile, t.writeError);
    } else if (serverRefused(rc) &&
               (t.lastReply.startsWith(QLatin1Char('4')) || t.lastReply.startsWith(QLatin1Char('5')))) {
        result.errorText = t.lastReply.trimmed();
    } else if (rc == CURLE_COULDNT_CONNECT || rc == CURLE_COULDNT_RESOLVE_HOST) {
        result.errorText =
            QStringLiteral("%1: %2 port %3").arg(QString::fromLatin1(curl_easy_strerror(rc)), job.host).arg(job.port);
    } else {
        // libcurl's error buffer keeps its first complaint, which may be a harmless one; the code is exact.
        result.errorText = QString::fromLatin1(curl_easy_strerror(rc));
    }
    return result;
}

} // namespace

FtpSession::FtpSession(QObject* parent) : QObject(parent)
{
    initCurlOnce();
}

QString FtpSession::maskedOutgoing(const QString& chunk)
{
    return chunk.contains(QLatin1String("PASS ")) ? QStringLiteral("PASS ******") : chunk;
}

FtpResult FtpSession::run(const FtpJob& job)
{
    if (m_busy)
        throw HostError(QStringLiteral("The FTP client is busy with another transfer."));
    if (!job.directory.isEmpty())
        checkLine(job.directory);
    for (const QString& command : job.commands)
        checkLine(command);
    checkLine(job.remoteFile);
    checkLine(job.user);
    checkLine(job.password);
    try {
        checkHostName(job.host);
    } catch (const HostError& e) {
        FtpResult refused;
        refused.failedStage = FtpResult::Stage::Connect;
        refused.errorText = e.text();
        return refused;
    }

    QSaveFile out(job.localFile);
    Transfer t;
    t.job = &job;
    for (const QString& command : job.commands)
        t.commandVerbs << verbOf(command);
    if (!job.remoteFile.isEmpty()) {
        if (!out.open(QIODevice::WriteOnly)) {
            FtpResult failed;
            failed.failedStage = FtpResult::Stage::Transfer;
            failed.errorText = QStringLiteral("Cannot write %1: %2").arg(job.localFile, out.errorString());
            return failed;
        }
        t.out = &out;
    }

    m_busy = true;
    QEventLoop loop;
    QPointer<FtpSession> self(this);
    // Entries and the end of the job are posted to this thread in the order they happened.
    t.log = [self](const QString& entry) {
        QMetaObject::invokeMethod(
            self.data(),
            [self, entry] {
                if (self)
                    emit self->logEntry(entry);
            },
            Qt::QueuedConnection);
    };
    FtpResult result;
    const int timeout = m_responseTimeoutSeconds;
    std::thread worker([&] {
        try {
            result = perform(t, timeout);
        } catch (const std::exception& e) {
            result = FtpResult();
            result.failedStage = t.stage;
            result.errorText = QString::fromLocal8Bit(e.what());
        }
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    loop.exec();
    worker.join();
    m_busy = false;

    if (t.out) {
        if (result.transferred && !out.commit()) {
            result.transferred = false;
            result.ok = false;
            result.failedStage = FtpResult::Stage::Transfer;
            result.errorText = QStringLiteral("Cannot write %1: %2").arg(job.localFile, out.errorString());
        } else if (!result.transferred) {
            out.cancelWriting();
        }
    }
    return result;
}
