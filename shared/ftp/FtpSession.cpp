#include "shared/ftp/FtpSession.h"

#include "shared/core/SecretText.h"
#include "shared/core/SignonFailure.h"
#include "shared/core/SignonRefusals.h"
#include "shared/core/TlsHistory.h"
#include "shared/core/UserError.h"

#include "shared/core/Settings.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QFile>
#include <QPointer>
#include <QSaveFile>
#include <QUrl>

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace {

// How long a wait for a background job blocks before the caller's events get their turn.
constexpr std::chrono::milliseconds kEventSlice{20};

void initCurlOnce()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The bounds of one job, copied from the session before the worker starts.
struct Bounds
{
    int responseSeconds = FtpSession::kDefaultResponseTimeoutSeconds;
    int connectSeconds = FtpSession::kDefaultConnectTimeoutSeconds;
    int stallSeconds = FtpSession::kDefaultStallSeconds;
    int wholeJobSeconds = 0; // none when zero
};

// Replies one fetch waits for besides the raw command lines: USER, PASS, AUTH, PBSZ, PROT, CWD, TYPE, SIZE,
// PORT or PASV, RETR, the data connection, the transfer's end and QUIT.
constexpr int kRepliesPerFetch = 13;

std::atomic<int> jobsRunning{0};
std::atomic<int> jobsAtOnce{0};

// Counts the jobs on the network, so that an overlap is seen from this side.
struct RunningJob
{
    RunningJob()
    {
        const int now = ++jobsRunning;
        int most = jobsAtOnce.load();
        while (now > most && !jobsAtOnce.compare_exchange_weak(most, now)) {
        }
    }
    ~RunningJob() { --jobsRunning; }
    RunningJob(const RunningJob&) = delete;
    RunningJob& operator=(const RunningJob&) = delete;
};

// Below this many bytes per second for the stall time, a transfer counts as stopped: nothing arrives.
constexpr long kStallBytesPerSecond = 1;

// Everything the worker thread touches while libcurl runs.
struct Transfer
{
    const FtpJob* job = nullptr;
    std::function<void(const QString&)> log; // thread-safe: posts to the session's thread
    QSaveFile* out = nullptr;
    QString writeError;
    qint64 received = 0;
    bool tooLarge = false;
    bool answered = false; // the server has said something
    QString reply;         // the lines of the reply being received
    QString lastReply;
    bool quitSent = false;
    QString quitReply;
    FtpResult::Stage stage = FtpResult::Stage::Connect;
    // libcurl still says QUIT after most failures; the job stopped where it was before.
    FtpResult::Stage stageBeforeQuit = FtpResult::Stage::Connect;
    bool directorySent = false;
    QStringList commandVerbs;
    QStringList commandReplies;
    // The transfer's preliminary reply (150) came and its final one not yet: the file is on its way.
    bool dataFlowing = false;
    bool authSent = false;      // AUTH TLS went out
    QString tlsCipher;          // the control connection's TLS handshake was done, with this protocol and cipher
    bool encrypted = false;     // ... and a command went out over it: the certificate and name had passed their checks
    bool protSent = false;      // PROT P went out
    bool awaitingProt = false;  // its reply has not come yet
    bool dataProtected = false; // PROT P was answered 2xx
    bool protRefused = false;   // PROT P was answered otherwise
    bool clearToldOnce = false;
    QByteArray caFile;                       // kept alive for libcurl while it runs
    const std::atomic<bool>* stop = nullptr; // a background job's stop request
    char errorBuffer[CURL_ERROR_SIZE] = {};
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
        verb == QLatin1String("PWD") || verb == QLatin1String("AUTH") || verb == QLatin1String("PBSZ") ||
        verb == QLatin1String("PROT")) {
        t.stage = Stage::Login;
        t.authSent = t.authSent || verb == QLatin1String("AUTH");
        if (verb == QLatin1String("PROT")) {
            t.protSent = true;
            t.awaitingProt = true;
        }
    } else if (verb == QLatin1String("QUIT")) {
        t.stageBeforeQuit = t.stage;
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

// Whether `line`, the latest line of `reply`, ends it. Only a first line "NNN-" opens a reply of several
// lines; it ends with a line that starts with the same code and no hyphen ("230 ...").
bool endsReply(const QString& reply, const QString& line)
{
    const QString code = reply.left(3);
    const bool numbered =
        code.size() == 3 && std::all_of(code.begin(), code.end(), [](QChar c) { return c.isDigit(); });
    if (!numbered || reply.mid(3, 1) != QLatin1String("-"))
        return true;
    const QChar after = line.size() > 3 ? line.at(3) : QLatin1Char(' ');
    return line.startsWith(code) &&
           (after == QLatin1Char(' ') || after == QLatin1Char('\r') || after == QLatin1Char('\n'));
}

// The reply received so far becomes one log entry, and the job's record of replies.
void endReply(Transfer& t)
{
    if (t.reply.isEmpty())
        return;
    // The reason for a failure is the reply before QUIT, not QUIT's own.
    if (t.stage != FtpResult::Stage::Quit)
        t.lastReply = t.reply;
    else
        t.quitReply += t.reply;
    if (t.stage == FtpResult::Stage::Command)
        t.commandReplies << t.reply.trimmed();
    if (t.stage == FtpResult::Stage::Transfer)
        t.dataFlowing = t.reply.startsWith(QLatin1Char('1'));
    // Only PROT's own reply says whether the data connections are protected.
    const bool protAnswered = t.awaitingProt && t.stage == FtpResult::Stage::Login;
    if (protAnswered) {
        t.awaitingProt = false;
        t.dataProtected = t.reply.startsWith(QLatin1Char('2'));
        t.protRefused = !t.dataProtected;
    }
    t.log(t.reply);
    t.reply.clear();
    if (protAnswered && t.protRefused && t.job->security.mode == TransportSecurity::Mode::Offered)
        t.log(QStringLiteral("TLS: the host refused PROT P; file transfers of this session cross the network in "
                             "clear (%1=%2).\r\n")
                  .arg(QLatin1String(TransportSecurity::kModeKey), TransportSecurity::modeName(t.job->security.mode)));
}

// libcurl says when the control connection's TLS handshake is done, but before it checks the host's name
// against the certificate: only a command that goes out after it shows that every check passed.
void noteTlsText(Transfer& t, const QString& text)
{
    static const QString kEstablished = QStringLiteral("SSL connection using ");
    if (t.tlsCipher.isEmpty() && text.startsWith(kEstablished))
        t.tlsCipher = text.mid(kEstablished.size()).trimmed();
}

// The first command over the encrypted control connection: the log's line that the session is encrypted.
void noteEncryptedCommand(Transfer& t)
{
    if (t.encrypted || t.tlsCipher.isEmpty())
        return;
    t.encrypted = true;
    t.log(QStringLiteral("TLS: the session is encrypted (%1); the host's certificate and name were verified.\r\n")
              .arg(t.tlsCipher));
}

// libcurl hands over each received line on its own; the lines of one reply are joined into one entry.
int debugCallback(CURL*, curl_infotype type, char* data, size_t size, void* userp)
{
    auto* t = static_cast<Transfer*>(userp);
    if (type == CURLINFO_TEXT) {
        noteTlsText(*t, QString::fromLatin1(data, static_cast<qsizetype>(size)));
        return 0;
    }
    if (type != CURLINFO_HEADER_IN && type != CURLINFO_HEADER_OUT)
        return 0;
    // The control connection speaks bytes; one character per byte.
    const QString chunk = QString::fromLatin1(data, static_cast<qsizetype>(size));
    if (type == CURLINFO_HEADER_OUT) {
        // A reply cut short still shows, before the command that follows it.
        endReply(*t);
        noteEncryptedCommand(*t);
        if (t->job->security.used() && !t->encrypted && !t->clearToldOnce && verbOf(chunk) == QLatin1String("USER")) {
            // Only with "offered": "required" never gets this far in clear. Standard error too, where a program
            // started by the server reaches the server's log.
            t->clearToldOnce = true;
            const QString line = QStringLiteral("TLS: the FTP server %1 offers no TLS; this session is not encrypted "
                                                "and the password crosses the network in clear (%2=%3).")
                                     .arg(t->job->host, QLatin1String(TransportSecurity::kModeKey),
                                          TransportSecurity::modeName(t->job->security.mode));
            t->log(line + QStringLiteral("\r\n"));
            qWarning("%s", qPrintable(line));
        }
        noteSent(*t, chunk);
        t->log(FtpSession::maskedOutgoing(chunk));
    } else {
        t->answered = true;
        t->reply += chunk;
        if (endsReply(t->reply, chunk))
            endReply(*t);
    }
    return 0;
}

int stopCallback(void* userp, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    const auto* t = static_cast<const Transfer*>(userp);
    return t->stop && t->stop->load() ? 1 : 0;
}

size_t writeCallback(char* data, size_t size, size_t count, void* userp)
{
    auto* t = static_cast<Transfer*>(userp);
    const size_t bytes = size * count;
    if (!t->out)
        return 0;
    // libcurl refuses an announced size above the limit itself; a server that announces none is held to it
    // as the bytes arrive.
    const qint64 limit = t->job->maxFileBytes;
    if (limit > 0 && t->received + static_cast<qint64>(bytes) > limit) {
        t->tooLarge = true;
        return 0;
    }
    if (t->out->write(data, static_cast<qint64>(bytes)) != static_cast<qint64>(bytes)) {
        t->writeError = t->out->errorString();
        return 0;
    }
    t->received += static_cast<qint64>(bytes);
    return bytes;
}

// A host name goes into the URL as it is; refuse anything that would change the URL's meaning.
bool isValidHostName(const QString& host)
{
    static const QString forbidden = QStringLiteral("/@?#[]\\ ");
    return std::none_of(host.begin(), host.end(),
                        [](QChar c) { return forbidden.contains(c) || c.unicode() < 0x21 || c.unicode() > 0x7e; });
}

bool hasLineBreak(const QString& text)
{
    return text.contains(QLatin1Char('\r')) || text.contains(QLatin1Char('\n'));
}

// Every text the session hands out (log entries, error texts) passes here: the password never shows.
QString shownText(const FtpJob& job, const QString& text)
{
    return withSecretMasked(text, job.password);
}

// The job with the TLS its host calls for: "offered" becomes "required" for a host that showed TLS before.
FtpJob withHostSecurity(const FtpJob& job)
{
    FtpJob effective = job;
    effective.security = job.security.forHost(job.host, tlshistory::Service::Ftp);
    return effective;
}

// A TLS setting that cannot be used: the job ends before it connects.
FtpResult refusedBySetting(const FtpJob& job)
{
    FtpResult result;
    result.failedStage = FtpResult::Stage::Login;
    result.errorText = job.security.problem;
    return result;
}

// A line break in anything that goes onto the control connection would smuggle in a command of its own.
void checkLines(const FtpJob& job)
{
    QStringList lines = job.commands;
    lines << job.directory << job.remoteFile;
    for (const QString& line : std::as_const(lines)) {
        if (hasLineBreak(line))
            throw UserError(shownText(
                job, QStringLiteral("An FTP command may not contain a line break: %1").arg(line.simplified())));
    }
    // Named, not quoted: the text would show the password, and masking misses it once the break is gone.
    if (hasLineBreak(job.user) || hasLineBreak(job.password))
        throw UserError(QStringLiteral("The FTP user name and password may not contain a line break."));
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

QString sizeText(qint64 bytes)
{
    if (bytes % FtpJob::kBytesPerMegabyte == 0)
        return QStringLiteral("%1 MB").arg(bytes / FtpJob::kBytesPerMegabyte);
    return QStringLiteral("%1 bytes").arg(bytes);
}

// The text of a failed job: the server's refusal where it refused, otherwise what stopped and what to do.
QString failureText(const Transfer& t, CURLcode rc, const Bounds& bounds)
{
    const FtpJob& job = *t.job;
    const QString detail = QString::fromLatin1(t.errorBuffer).trimmed();
    switch (rc) {
    case CURLE_USE_SSL_FAILED:
        if (t.protRefused)
            return QStringLiteral("TLS: the FTP server %1 refused PROT P, so its file transfers would cross the "
                                  "network in clear; nothing was transferred. Allow protected data connections on "
                                  "the host's FTP server (a certificate assigned to QIBM_QTMF_FTP_SERVER), or check "
                                  "what stands between this workstation and the host.")
                .arg(job.host);
        if (job.security.shownBefore)
            return tlshistory::downgradeRefusal(job.host, tlshistory::Service::Ftp);
        return QStringLiteral("The FTP server %1 does not offer TLS (it refused AUTH TLS); nothing was signed on. %2")
            .arg(job.host, job.security.requiredButNotOfferedAdvice());
    case CURLE_PEER_FAILED_VERIFICATION:
        return QStringLiteral("TLS: the certificate of the FTP server %1 did not verify (%2); nothing was signed on. "
                              "Name the host's certificate authority in %3 (section %4), or assign the host a "
                              "certificate for the name %1.")
            .arg(job.host, detail.isEmpty() ? QString::fromLatin1(curl_easy_strerror(rc)) : detail,
                 QLatin1String(TransportSecurity::kCaFileKey), job.security.section);
    case CURLE_SSL_CACERT_BADFILE:
        return QStringLiteral("TLS: the certificate authority file %1 (setting %2) could not be used: %3")
            .arg(job.security.caFile, QLatin1String(TransportSecurity::kCaFileKey),
                 detail.isEmpty() ? QString::fromLatin1(curl_easy_strerror(rc)) : detail);
    case CURLE_SSL_CONNECT_ERROR:
        return QStringLiteral("TLS: the secure connection to the FTP server %1 failed (%2); nothing was signed on.")
            .arg(job.host, detail.isEmpty() ? QString::fromLatin1(curl_easy_strerror(rc)) : detail);
    default:
        break;
    }
    if (t.tooLarge || rc == CURLE_FILESIZE_EXCEEDED)
        return QStringLiteral("The transfer of %1 stopped: the file is larger than %2, the largest size allowed. "
                              "Check the file on the host.")
            .arg(job.remoteFile, sizeText(job.maxFileBytes));
    if (rc == CURLE_WRITE_ERROR && !t.writeError.isEmpty())
        return QStringLiteral("Cannot write %1: %2").arg(job.localFile, t.writeError);
    // The connect time-out covers the server's greeting too, and the reply time-out runs for the greeting.
    if (rc == CURLE_OPERATION_TIMEDOUT && !t.answered)
        return QStringLiteral("Connection timeout: the FTP server %1 port %2 did not answer within %3 s. Check that "
                              "the host is running and reachable, then try again.")
            .arg(job.host)
            .arg(job.port)
            .arg(std::min(bounds.connectSeconds, bounds.responseSeconds));
    if (rc == CURLE_OPERATION_TIMEDOUT && t.dataFlowing)
        return QStringLiteral("The transfer of %1 stopped: nothing arrived for %2 s. Check the connection to the "
                              "host, then try again.")
            .arg(job.remoteFile)
            .arg(bounds.stallSeconds);
    if (serverRefused(rc) && (t.lastReply.startsWith(QLatin1Char('4')) || t.lastReply.startsWith(QLatin1Char('5'))))
        return t.lastReply.trimmed();
    if (rc == CURLE_COULDNT_CONNECT || rc == CURLE_COULDNT_RESOLVE_HOST)
        return QStringLiteral("%1: %2 port %3")
            .arg(QString::fromLatin1(curl_easy_strerror(rc)), job.host)
            .arg(job.port);
    // libcurl's error buffer keeps its first complaint, which may be a harmless one; the code is exact.
    return QString::fromLatin1(curl_easy_strerror(rc));
}

// Without TLS, active mode as before: a port is announced on the control connection's own address. With TLS the
// data connections are passive, since this libcurl cannot start TLS on a data connection the host opened.
void applySecurity(CURL* curl, const TransportSecurity& security, Transfer& t)
{
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, t.errorBuffer);
    if (!security.used()) {
        curl_easy_setopt(curl, CURLOPT_FTPPORT, "-");
        return;
    }
    curl_easy_setopt(
        curl, CURLOPT_USE_SSL,
        static_cast<long>(security.mode == TransportSecurity::Mode::Required ? CURLUSESSL_ALL : CURLUSESSL_TRY));
    curl_easy_setopt(curl, CURLOPT_FTPSSLAUTH, static_cast<long>(CURLFTPAUTH_TLS));
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    // TLSCAFile's certificates alone: libcurl would otherwise trust the system's folder of authorities as well.
    if (!security.caFile.isEmpty()) {
        curl_easy_setopt(curl, CURLOPT_CAINFO, t.caFile.constData());
        curl_easy_setopt(curl, CURLOPT_CAPATH, nullptr);
    }
}

FtpResult perform(Transfer& t, const Bounds& bounds)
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
    // The path as the host's tables give it: a relative "../../rxbook/X.xlsx" leads out of the library folder
    // on the host, which libcurl would otherwise squash to "rxbook/X.xlsx" below it.
    curl_easy_setopt(curl, CURLOPT_PATH_AS_IS, 1L);
    applySecurity(curl, job.security, t);
    curl_easy_setopt(curl, CURLOPT_TRANSFERTEXT, 0L);
    // No wait is open-ended: the connection, each reply, and a file on its way each have a bound.
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, static_cast<long>(bounds.connectSeconds));
    curl_easy_setopt(curl, CURLOPT_SERVER_RESPONSE_TIMEOUT, static_cast<long>(bounds.responseSeconds));
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, kStallBytesPerSecond);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, static_cast<long>(bounds.stallSeconds));
    if (job.maxFileBytes > 0)
        curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(job.maxFileBytes));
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
    if (bounds.wholeJobSeconds > 0)
        curl_easy_setopt(curl, CURLOPT_TIMEOUT, static_cast<long>(bounds.wholeJobSeconds));
    if (t.stop) {
        curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, stopCallback);
        curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &t);
    }

    const RunningJob running;
    const CURLcode rc = curl_easy_perform(curl);
    curl_slist_free_all(quote);
    curl_easy_cleanup(curl);
    endReply(t);
    result.commandReplies = t.commandReplies;
    result.encrypted = t.encrypted && rc != CURLE_PEER_FAILED_VERIFICATION;
    result.dataProtected = result.encrypted && t.dataProtected;
    result.dataProtectionRefused = result.encrypted && t.protRefused;
    if (result.encrypted)
        tlshistory::record(job.host, tlshistory::Service::Ftp);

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

    // A QUIT that fails does not fail the job for libcurl (see above), so the failure came before it.
    result.failedStage = t.quitSent ? t.stageBeforeQuit : t.stage;
    result.tooLarge = t.tooLarge || rc == CURLE_FILESIZE_EXCEEDED;
    result.errorText = failureText(t, rc, bounds);
    return result;
}

} // namespace

namespace {

// A user and password the host refused before: the job fails at Login without sending them.
std::optional<FtpResult> refusedBefore(const FtpJob& job)
{
    if (job.user.isEmpty())
        return std::nullopt;
    const auto refusal = SignonRefusals().find(job.host, job.user, job.password);
    if (!refusal)
        return std::nullopt;
    FtpResult result;
    result.failedStage = FtpResult::Stage::Login;
    result.signonRefused = true;
    result.errorText = SignonRefusals::notSentText(*refusal);
    return result;
}

// A login the host refused (530) is recorded, so that no program of this workstation sends it again.
void noteRefusal(const FtpJob& job, FtpResult& result)
{
    if (result.ok || result.failedStage != FtpResult::Stage::Login ||
        !result.errorText.startsWith(QLatin1String("530")))
        return;
    const SignonFailure::Kind kind = SignonFailure::classify(result.errorText);
    if (!SignonFailure::isRefusal(kind))
        return;
    // The host's reply may echo the password: the record gets it masked, as every text does.
    SignonRefusals().record(job.host, job.user, job.password, SignonFailure::kindName(kind),
                            shownText(job, result.errorText.trimmed()));
    result.signonRefused = true;
    result.errorText = result.errorText.trimmed() + QLatin1Char(' ') + SignonFailure::advice(kind, job.host, job.user) +
                       QStringLiteral(" The same password is not sent again, since each refused sign-on counts "
                                      "towards disabling the user profile.");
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
        throw UserError(QStringLiteral("The FTP client is busy with another transfer."));
    checkLines(job);
    FtpResult result;
    if (auto refused = refusedBefore(job)) {
        result = *refused;
    } else if (!job.security.usable()) {
        result = refusedBySetting(job);
    } else if (isValidHostName(job.host)) {
        result = transfer(withHostSecurity(job));
        noteRefusal(job, result);
    } else {
        result.failedStage = FtpResult::Stage::Connect;
        result.errorText = QStringLiteral("The host name \"%1\" is not valid.").arg(job.host);
    }
    result.errorText = shownText(job, result.errorText);
    for (QString& reply : result.commandReplies)
        reply = shownText(job, reply);
    return result;
}

FtpResult FtpSession::transfer(const FtpJob& job)
{
    QSaveFile out(job.localFile);
    Transfer t;
    t.job = &job;
    t.caFile = QFile::encodeName(job.security.caFile);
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
    m_runStop = false;
    t.stop = &m_runStop;
    QEventLoop loop;
    QPointer<FtpSession> self(this);
    // Entries and the end of the job are posted to this thread in the order they happened.
    t.log = [self, &job](const QString& chunk) {
        const QString entry = shownText(job, chunk);
        QMetaObject::invokeMethod(
            self.data(),
            [self, entry] {
                if (self)
                    emit self->logEntry(entry);
            },
            Qt::QueuedConnection);
    };
    FtpResult result;
    const Bounds bounds{m_responseTimeoutSeconds, m_connectTimeoutSeconds, m_stallSeconds};
    std::thread worker([&] {
        try {
            result = perform(t, bounds);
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

struct FtpBackgroundJob::State
{
    FtpJob job;
    Transfer transfer;
    std::unique_ptr<QSaveFile> out;
    std::chrono::seconds limit{0};
    std::atomic<bool> stop{false};

    mutable std::mutex mutex;
    mutable std::condition_variable endedChanged;
    bool ended = false;
    bool overLimit = false; // libcurl ended it at the whole-job limit
    FtpResult result;
    QStringList log;
};

FtpBackgroundJob::FtpBackgroundJob(std::shared_ptr<State> state) : m_state(std::move(state)) {}

FtpBackgroundJob::~FtpBackgroundJob()
{
    if (!m_taken)
        abandon();
}

std::chrono::seconds FtpBackgroundJob::limit() const
{
    return m_state->limit;
}

bool FtpBackgroundJob::ended() const
{
    const std::lock_guard lock(m_state->mutex);
    return m_state->ended;
}

bool FtpBackgroundJob::waitEnded(std::chrono::milliseconds bound) const
{
    std::unique_lock lock(m_state->mutex);
    return m_state->endedChanged.wait_for(lock, bound, [this] { return m_state->ended; });
}

bool FtpBackgroundJob::abandon(std::chrono::milliseconds bound)
{
    m_taken = true;
    m_state->stop = true;
    // The file is dropped with the state (an uncommitted QSaveFile removes its temporary file), by whichever
    // side lets go of it last.
    return waitEnded(bound);
}

std::chrono::seconds FtpSession::wholeJobLimit(const FtpJob& job) const
{
    const qsizetype replies = kRepliesPerFetch + job.commands.size();
    return std::chrono::seconds(m_connectTimeoutSeconds + m_stallSeconds + replies * m_responseTimeoutSeconds);
}

int FtpSession::mostJobsAtOnce()
{
    return jobsAtOnce.load();
}

std::unique_ptr<FtpBackgroundJob> FtpSession::start(const FtpJob& job)
{
    checkLines(job);
    auto state = std::make_shared<FtpBackgroundJob::State>();
    state->job = job;
    state->limit = wholeJobLimit(job);
    auto started = std::make_unique<FtpBackgroundJob>(state);
    const auto endNow = [&state](FtpResult::Stage stage, const QString& text) {
        state->result.failedStage = stage;
        state->result.errorText = text;
        state->ended = true;
    };
    if (!job.security.usable()) {
        endNow(FtpResult::Stage::Login, job.security.problem);
        return started;
    }
    if (!isValidHostName(job.host)) {
        endNow(FtpResult::Stage::Connect, QStringLiteral("The host name \"%1\" is not valid.").arg(job.host));
        return started;
    }
    if (auto refused = refusedBefore(job)) {
        state->result = *refused;
        state->ended = true;
        return started;
    }
    state->job = withHostSecurity(job);
    Transfer& t = state->transfer;
    t.job = &state->job;
    t.caFile = QFile::encodeName(job.security.caFile);
    t.stop = &state->stop;
    for (const QString& command : job.commands)
        t.commandVerbs << verbOf(command);
    if (!job.remoteFile.isEmpty()) {
        state->out = std::make_unique<QSaveFile>(job.localFile);
        if (!state->out->open(QIODevice::WriteOnly)) {
            endNow(FtpResult::Stage::Transfer,
                   QStringLiteral("Cannot write %1: %2").arg(job.localFile, state->out->errorString()));
            return started;
        }
        t.out = state->out.get();
    }
    // The worker holds the state until it ends, so a job left behind still has all it uses.
    FtpBackgroundJob::State* raw = state.get();
    t.log = [raw](const QString& chunk) {
        const QString entry = shownText(raw->job, chunk);
        const std::lock_guard lock(raw->mutex);
        raw->log << entry;
    };
    const Bounds bounds{m_responseTimeoutSeconds, m_connectTimeoutSeconds, m_stallSeconds,
                        static_cast<int>(state->limit.count())};
    // Detached: its end is seen through the state, so nothing ever joins it without a bound.
    std::thread([state, bounds] {
        const auto began = std::chrono::steady_clock::now();
        FtpResult result;
        try {
            result = perform(state->transfer, bounds);
        } catch (const std::exception& e) {
            result = FtpResult();
            result.failedStage = state->transfer.stage;
            result.errorText = QString::fromLocal8Bit(e.what());
        }
        const bool overLimit = !result.ok && std::chrono::steady_clock::now() - began >= state->limit;
        const std::lock_guard lock(state->mutex);
        state->result = result;
        state->overLimit = overLimit;
        state->ended = true;
        state->endedChanged.notify_all();
    }).detach();
    return started;
}

std::optional<FtpResult> FtpSession::finish(FtpBackgroundJob& job, std::chrono::milliseconds bound)
{
    if (job.m_taken)
        return std::nullopt;
    // The caller's window keeps painting while it waits, as it does during run(); the wait keeps its bound.
    const QDeadlineTimer deadline(bound);
    while (!job.waitEnded(kEventSlice)) {
        if (deadline.hasExpired())
            return std::nullopt;
        QCoreApplication::processEvents(QEventLoop::AllEvents, int(kEventSlice.count()));
    }
    job.m_taken = true;
    FtpBackgroundJob::State& state = *job.m_state;
    QStringList log;
    FtpResult result;
    {
        const std::lock_guard lock(state.mutex);
        if (state.overLimit)
            return std::nullopt;
        log = state.log;
        result = state.result;
    }
    for (const QString& entry : std::as_const(log))
        emit logEntry(entry);
    if (state.out) {
        if (result.transferred && !state.out->commit()) {
            result.transferred = false;
            result.ok = false;
            result.failedStage = FtpResult::Stage::Transfer;
            result.errorText = QStringLiteral("Cannot write %1: %2").arg(state.job.localFile, state.out->errorString());
        } else if (!result.transferred) {
            state.out->cancelWriting();
        }
    }
    if (!result.signonRefused)
        noteRefusal(state.job, result);
    result.errorText = shownText(state.job, result.errorText);
    for (QString& reply : result.commandReplies)
        reply = shownText(state.job, reply);
    return result;
}
