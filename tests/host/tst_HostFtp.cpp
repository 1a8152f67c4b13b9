// The simulated host's FTP server, spoken to with curl as the programs speak to it: active mode,
// one CWD to the library folder, raw RCMD lines on the control connection, templates fetched from stream files
// outside QSYS.LIB.

#include "support/HostEnv.h"
#include "support/TestMain.h"

#include <QDateTime>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QtTest>

namespace {

// This is longer than the 60 seconds given to curl as --max-time, so a stalled transfer ends with
// curl's own error and a full log before this wait gives up. The hostjob runs use the same limit,
// and the longest --wait passed to one is also 60 seconds.
constexpr int kCurlTimeoutMs = 90'000;

// A default-made value stands for a curl that never started: exit code -1 with no body and no log.
// The tests that compare the exit code with 0 or 67 therefore fail on it.
struct CurlRun
{
    int exitCode = -1;
    QByteArray body;
    QString log; // curl's verbose conversation: "> " sent, "< " received
};

// Runs curl against the host. Credentials go through a config on stdin, never on the command line.
CurlRun runCurl(const QString& user, const QString& password, const QStringList& args)
{
    QProcess curl;
    // The tests depend on these options. "-v" writes the conversation to stderr, from which the
    // log is filled, "-sS" keeps the progress meter out of it but leaves errors in, and
    // "--ftp-port -" asks for active mode from the address curl already uses. "-K -" reads the
    // login from stdin.
    QStringList all{
        QStringLiteral("-K"),         QStringLiteral("-"), QStringLiteral("-sS"),          QStringLiteral("-v"),
        QStringLiteral("--ftp-port"), QStringLiteral("-"), QStringLiteral("--ftp-method"), QStringLiteral("singlecwd"),
        QStringLiteral("--max-time"), QStringLiteral("60")};
    all += args;
    curl.start(QStringLiteral("curl"), all);
    if (!curl.waitForStarted())
        return {};
    // Both values go in through one arg call, so a "%1" or "%2" inside the user name or password
    // is not taken for a placeholder.
    QString config = QStringLiteral("user = \"%1:%2\"\n").arg(user, password);
    curl.write(config.toUtf8());
    // curl reads its config up to the end of input, so it would wait here without starting the
    // session if the channel stayed open.
    curl.closeWriteChannel();
    curl.waitForFinished(kCurlTimeoutMs);
    CurlRun run;
    // The exit code of a crashed or killed process means nothing, so such a run is reported as -1.
    run.exitCode = curl.exitStatus() == QProcess::NormalExit ? curl.exitCode() : -1;
    run.body = curl.readAllStandardOutput();
    run.log = QString::fromUtf8(curl.readAllStandardError());
    return run;
}

// The reply lines the server sent, without curl's "< " prefix.
QStringList replies(const CurlRun& run)
{
    // Replies keep the order in which they came. For example "< 230 X logged on.\r" becomes "230 X
    // logged on.", because trimmed also drops the carriage return that FTP puts at the end of a
    // line. Multi-line replies stay separate entries, such as "220-...".
    QStringList out;
    for (const QString& line : run.log.split(QLatin1Char('\n'))) {
        if (line.startsWith(QLatin1String("< ")))
            out << line.mid(2).trimmed();
    }
    return out;
}

// Reads a file with one JSON object per line. A file that cannot be opened gives an empty list, so
// a log not yet written counts as zero entries. A line that is not valid JSON becomes an empty
// object and still counts, which keeps positions in the list in step with the non-blank lines.
QList<QJsonObject> readJsonLines(const QString& path)
{
    QList<QJsonObject> out;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return out;
    const QList<QByteArray> lines = f.readAll().split('\n');
    for (const QByteArray& line : lines) {
        // A file ending in a newline leaves an empty last piece after the split, which must not
        // count as an entry.
        if (!line.trimmed().isEmpty())
            out << QJsonDocument::fromJson(line).object();
    }
    return out;
}

// Gives "tf" and six digits, from tf100000 to tf999998 as the upper bound is exclusive, so the
// name always has eight characters. The small letters matter to the registration test, which
// expects the name kept as sent but filed under its upper-case form. The number is random, so a
// repeat is unlikely but not ruled out.
QString uniqueUser()
{
    return QStringLiteral("tf%1").arg(QRandomGenerator::global()->bounded(100000, 999999));
}

} // namespace

// QtTest runs initTestCase first and feeds each test from the slot of the same name ending in
// _data. The tests share only m_env and m_url, which are not changed after initTestCase; what they
// leave on the host is kept apart by random user names and, for the sign-on count, by a second
// profile.
class TestHostFtp : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void refusedLoginAnswersTheHostsRejectText_data();
    void refusedLoginAnswersTheHostsRejectText();
    void userNamesHaveNoCase();
    void activeModeRetrOfTemplateGivesTheServedBytes_data();
    void activeModeRetrOfTemplateGivesTheServedBytes();
    void libraryFoldersHoldAndListObjectsOnly_data();
    void libraryFoldersHoldAndListObjectsOnly();
    void hostCommandsAreAnsweredAndRecorded_data();
    void hostCommandsAreAnsweredAndRecorded();
    void printerThenServerRegistrationMakeOneRegistration();
    void updateFolderPublishesAVersionText();
    void hostJobSendsToTheRegisteredQueueAndWaitsForTheReply_data();
    void hostJobSendsToTheRegisteredQueueAndWaitsForTheReply();
    void theServerSpeaksAsOs400AndCurlSwitchesToPathNames();
    void failedSignOnsCountAcrossFtpAndDatabaseUpToQmaxsign();

private:
    // host/hostjob with arguments; its standard output, or a failure.
    QString hostJob(const QStringList& args, bool* ok = nullptr) const;
    QStringList quoteArgs(const QStringList& lines) const;

    HostEnv m_env;
    // Ends in a slash. A test that needs an absolute path appends "%2F" and the path without its
    // leading slash, since curl takes a plain path as relative to the directory the login starts
    // in.
    QString m_url;
};

// A failed check here keeps QtTest from running any of the other tests, so they can rely on the
// address and the FTP root being set.
void TestHostFtp::initTestCase()
{
    REQUIRE_HOST(m_env);
    QVERIFY2(!m_env.value(QStringLiteral("RXHOST_FTP_ROOT")).isEmpty(), "the host's FTP part is not running");
    m_url = QStringLiteral("ftp://%1/").arg(m_env.address());
}

// Runs the script to its end and returns its standard output even when it failed. A caller that
// passes no ok pointer sees a failure only as a warning in the test log and must judge by the
// output.
QString TestHostFtp::hostJob(const QStringList& args, bool* ok) const
{
    QProcess job;
    job.start(qEnvironmentVariable("TM_SOURCE_DIR", QStringLiteral(".")) + QStringLiteral("/host/hostjob"), args);
    // waitForFinished also returns false when the script could not be started, so a missing script
    // counts as a failure like a non-zero exit code.
    const bool done =
        job.waitForFinished(kCurlTimeoutMs) && job.exitStatus() == QProcess::NormalExit && job.exitCode() == 0;
    if (ok)
        *ok = done;
    if (!done)
        qWarning("hostjob %s: %s", qPrintable(args.join(QLatin1Char(' '))), job.readAllStandardError().constData());
    return QString::fromUtf8(job.readAllStandardOutput());
}

// Each line gets its own "-Q", and curl sends them in the given order after the login and before
// the transfer. A refused line ends the run with an error unless it starts with "*". Callers
// append further options and the URL to the returned list.
QStringList TestHostFtp::quoteArgs(const QStringList& lines) const
{
    QStringList args;
    for (const QString& line : lines)
        args << QStringLiteral("-Q") << line;
    return args;
}

// The host answers with the name in capitals however it was typed: "rxclerk" comes back as RXCLERK
// and "Nobody" as NOBODY.
void TestHostFtp::refusedLoginAnswersTheHostsRejectText_data()
{
    QTest::addColumn<QString>("user");
    QTest::addColumn<bool>("wrongPassword");
    QTest::addColumn<QString>("reply");
    QTest::addRow("wrong password, user in small letters")
        << QStringLiteral("rxclerk") << true << QStringLiteral("530 Logon attempt by user RXCLERK rejected.");
    QTest::addRow("unknown user") << QStringLiteral("Nobody") << false
                                  << QStringLiteral("530 Logon attempt by user NOBODY rejected.");
}

void TestHostFtp::refusedLoginAnswersTheHostsRejectText()
{
    QFETCH(QString, user);
    QFETCH(bool, wrongPassword);
    QFETCH(QString, reply);
    // The unknown user gets the clerk's right password, so only the name can be the cause of that
    // refusal. In the other row the added "x" makes only the password wrong.
    const QString password = wrongPassword ? m_env.password() + QStringLiteral("x") : m_env.password();
    const CurlRun run = runCurl(user, password, {QStringLiteral("--list-only"), m_url});
    QCOMPARE(run.exitCode, 67); // curl: login denied
    QVERIFY2(replies(run).contains(reply), qPrintable(run.log));
}

// The login uses the small-letter form of a valid name. Listing /QSYS.LIB afterwards and finding
// both libraries shows a working session, not just an accepted login.
void TestHostFtp::userNamesHaveNoCase()
{
    const CurlRun run = runCurl(m_env.user().toLower(), m_env.password(),
                                {QStringLiteral("--list-only"), m_url + QStringLiteral("%2FQSYS.LIB/")});
    QVERIFY2(run.exitCode == 0, qPrintable(run.log));
    QVERIFY2(run.body.contains("COUDATA.LIB") && run.body.contains("CO8DATA.LIB"), run.body.constData());
}

void TestHostFtp::activeModeRetrOfTemplateGivesTheServedBytes_data()
{
    QTest::addColumn<QString>("library");
    QTest::addColumn<QString>("file");
    QTest::addColumn<QByteArray>("magic");
    // The first four bytes tell a zip container, as used by xlsx, from an OLE file, as used by
    // xls. The explicit lengths fix the arrays at four bytes.
    const QByteArray zip("PK\x03\x04", 4);
    const QByteArray ole("\xD0\xCF\x11\xE0", 4);
    // Five templates in two libraries give ten rows, and the small-letter folder below makes
    // eleven.
    for (const QString& lib : {QStringLiteral("COUDATA"), QStringLiteral("CO8DATA")}) {
        QTest::addRow("%s TYLAN.xlsx", qPrintable(lib)) << lib << QStringLiteral("TYLAN.xlsx") << zip;
        QTest::addRow("%s AUREOMYCIN.xls", qPrintable(lib)) << lib << QStringLiteral("AUREOMYCIN.xls") << ole;
        QTest::addRow("%s AUREO_TYLAN.xlsx", qPrintable(lib)) << lib << QStringLiteral("AUREO_TYLAN.xlsx") << zip;
        QTest::addRow("%s DENAGARD.xls", qPrintable(lib)) << lib << QStringLiteral("DENAGARD.xls") << ole;
        QTest::addRow("%s BMD.xlsx", qPrintable(lib)) << lib << QStringLiteral("BMD.xlsx") << zip;
    }
    // QSYS.LIB and "root" file system names have no case: folders in small letters are the same folders
    QTest::addRow("coudata in small letters") << QStringLiteral("coudata") << QStringLiteral("TYLAN.xlsx") << zip;
}

void TestHostFtp::activeModeRetrOfTemplateGivesTheServedBytes()
{
    QFETCH(QString, library);
    QFETCH(QString, file);
    QFETCH(QByteArray, magic);
    // The library name is used as the row spells it, so the last row sends "coudata" in both the
    // CWD and the template path. Only the local path of the reference file is put in capitals.
    const QString dir = QStringLiteral("/QSYS.LIB/%1.LIB").arg(library);
    const QString templatePath =
        m_env.value(QStringLiteral("RXHOST_TEMPLATE_FOLDER")) + QStringLiteral("/%1/%2").arg(library, file);
    // The URL is built with mid(1), which drops the first character and lets "%2F" stand for it.
    // Without a leading slash a real letter of the path would be lost.
    QVERIFY(templatePath.startsWith(QLatin1Char('/')));
    // One CWD to the library folder and a raw EPSV first, as the printer does, then the transfer of the stream
    // file by its absolute path.
    const CurlRun run = runCurl(m_env.user(), m_env.password(),
                                quoteArgs({QStringLiteral("CWD ") + dir, QStringLiteral("EPSV")})
                                    << m_url + QStringLiteral("%2F") + templatePath.mid(1));
    QVERIFY2(run.exitCode == 0, qPrintable(run.log));
    // curl tries EPRT first and falls back to PORT when it is refused, so either one shows that
    // the server was asked to connect back.
    QVERIFY2(run.log.contains(QLatin1String("> EPRT ")) || run.log.contains(QLatin1String("> PORT ")),
             "the transfer did not run in active mode");
    // A text transfer may convert bytes on the way and would damage a workbook.
    QVERIFY2(run.log.contains(QLatin1String("> TYPE I")), "the transfer was not binary");
    const QStringList got = replies(run);
    // Code 229 is the positive answer to EPSV. The server must grant the raw request and still run
    // the transfer in active mode afterwards.
    const bool epsvAnswered =
        std::any_of(got.begin(), got.end(), [](const QString& r) { return r.startsWith(QLatin1String("229")); });
    QVERIFY2(epsvAnswered, qPrintable(run.log));

    // The reference is read straight from the host's FTP root, so the test must run where that
    // folder can be reached as a local path. The folder name is in capitals because the local file
    // system may tell case apart.
    QFile served(m_env.value(QStringLiteral("RXHOST_FTP_ROOT")) +
                 m_env.value(QStringLiteral("RXHOST_TEMPLATE_FOLDER")) +
                 QStringLiteral("/%1/%2").arg(library.toUpper(), file));
    QVERIFY2(served.open(QIODevice::ReadOnly), qPrintable(served.fileName()));
    const QByteArray expected = served.readAll();
    // The reference is checked first: an empty or wrong file on the host's side would otherwise
    // match an equally wrong download.
    QVERIFY(expected.startsWith(magic));
    // A size mismatch prints both numbers. The contents are then compared with a plain QVERIFY,
    // which keeps binary data out of the test log.
    QCOMPARE(run.body.size(), expected.size());
    QVERIFY(run.body == expected);
}

// A library folder holds objects (a file per table) and no stream file: a name that is no object there is
// refused as IBM i's FTP server refuses it, whether stored, fetched or asked for its size.
void TestHostFtp::libraryFoldersHoldAndListObjectsOnly_data()
{
    QTest::addColumn<QStringList>("args");    // curl's, the URL in the library folder
    QTest::addColumn<QString>("sent");        // the command whose reply counts
    QTest::addColumn<QString>("reply");       // its reply; empty: the listing below
    QTest::addColumn<QStringList>("listing"); // names the listing holds
    const QString library = QStringLiteral("/QSYS.LIB/COUDATA.LIB");
    // The closing slash makes the URL name the folder itself; the rows add a file name to it where
    // they need one. m_url is already set, as initTestCase runs before this slot.
    const QString url = m_url + QStringLiteral("%2F") + library.mid(1) + QLatin1Char('/');
    const QString unknownExtension = QStringLiteral("501 Unknown extension in database file name.");
    QTest::addRow("listing") << QStringList{QStringLiteral("--list-only"), url} << QStringLiteral("NLST") << QString()
                             << QStringList{QStringLiteral("UFBBDEF.FILE"), QStringLiteral("U4CONST.FILE")};
    // The upload is empty because the refusal is about the name, not about the content.
    QTest::addRow("store a stream file") << QStringList{QStringLiteral("-T"), QStringLiteral("/dev/null"),
                                                        url + QStringLiteral("TYLAN.xlsx")}
                                         << QStringLiteral("STOR TYLAN.xlsx") << unknownExtension << QStringList();
    QTest::addRow("fetch a stream file") << QStringList{url + QStringLiteral("TYLAN.xlsx")}
                                         << QStringLiteral("RETR TYLAN.xlsx") << unknownExtension << QStringList();
    QTest::addRow("a member directly in the library")
        << QStringList{url + QStringLiteral("UFBBDEF.MBR")} << QStringLiteral("RETR UFBBDEF.MBR") << unknownExtension
        << QStringList();
    // SIZE goes out as a quoted line ahead of the listing. Its refusal makes curl stop with an
    // error, which is the non-zero exit code the test expects for a row with a reply text.
    QTest::addRow("size by the stream file's path")
        << QStringList{QStringLiteral("-Q"), QStringLiteral("SIZE ") + library + QStringLiteral("/TYLAN.xlsx"),
                       QStringLiteral("--list-only"), url}
        << QStringLiteral("SIZE") << unknownExtension << QStringList();
}

void TestHostFtp::libraryFoldersHoldAndListObjectsOnly()
{
    QFETCH(QStringList, args);
    QFETCH(QString, sent);
    QFETCH(QString, reply);
    QFETCH(QStringList, listing);
    const CurlRun run = runCurl(m_env.user(), m_env.password(), args);
    // The reply is found by its place in the conversation: first the line where curl sent the
    // command, then the next line from the server. This keeps an equal reply to some other command
    // from passing the test.
    const QStringList lines = run.log.split(QLatin1Char('\n'));
    const auto sentAt = std::find_if(lines.begin(), lines.end(), [&sent](const QString& line) {
        return line.startsWith(QStringLiteral("> ") + sent);
    });
    QVERIFY2(sentAt != lines.end(), qPrintable(run.log));
    // curl's own "* " notes may stand between command and reply, so the search skips to the next
    // "< " line. Starting at sentAt + 1 is valid only because the check above ruled out the end of
    // the list.
    const auto replyAt =
        std::find_if(sentAt + 1, lines.end(), [](const QString& line) { return line.startsWith(QLatin1String("< ")); });
    QVERIFY2(replyAt != lines.end(), qPrintable(run.log));
    if (!reply.isEmpty()) {
        QCOMPARE(replyAt->mid(2).trimmed(), reply);
        // The refusal must also reach curl's caller as a failure, not only show up in the log.
        QVERIFY2(run.exitCode != 0, qPrintable(run.log));
        return;
    }
    QVERIFY2(run.exitCode == 0, qPrintable(run.log));
    // FTP listings end their lines with CR LF. Splitting on runs of either character leaves no
    // stray "\r" that would spoil the comparison of names.
    const QStringList names =
        QString::fromUtf8(run.body).split(QRegularExpression(QStringLiteral("[\r\n]+")), Qt::SkipEmptyParts);
    for (const QString& name : listing)
        QVERIFY2(names.contains(name), run.body.constData());
    // An empty listing cannot slip through this loop, since the expected names were looked for
    // before it.
    for (const QString& name : names)
        QVERIFY2(name.endsWith(QLatin1String(".FILE")), run.body.constData());
}

void TestHostFtp::hostCommandsAreAnsweredAndRecorded_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("replyCode");
    QTest::addRow("library list") << QStringLiteral("UASETLIBL COMPANY(U)") << QStringLiteral("250");
    QTest::addRow("library list of a short library name")
        << QStringLiteral("UASETLIBL COMPANY()") << QStringLiteral("250");
    QTest::addRow("unknown command") << QStringLiteral("DLTLIB LIB(QGPL)") << QStringLiteral("550");
    // The quote opened before /opt/x is never closed. Both faulty registrations use a fresh user
    // name, so an earlier registration for the same user should not affect the answer.
    QTest::addRow("registration with an unterminated path")
        << QStringLiteral("SETRXBOOK USER(%1) PCPATH('/opt/x) VERSION(V2)").arg(uniqueUser()) << QStringLiteral("550");
    QTest::addRow("registration without a path")
        << QStringLiteral("SETRXBOOK USER(%1) VERSION(V2)").arg(uniqueUser()) << QStringLiteral("550");
}

void TestHostFtp::hostCommandsAreAnsweredAndRecorded()
{
    QFETCH(QString, command);
    QFETCH(QString, replyCode);
    const QString logPath = m_env.value(QStringLiteral("RXHOST_FTP_LOG"));
    QVERIFY(!logPath.isEmpty());
    // Entries already in the log may hold the same command from an earlier run, so only those
    // added after this count are searched.
    const qsizetype before = readJsonLines(logPath).size();

    const QString line = QStringLiteral("RCMD ") + command;
    // "*" lets curl go on after a refused line, as the programs ignore the replies of these lines
    const CurlRun run = runCurl(m_env.user().toLower(), m_env.password(),
                                quoteArgs({QStringLiteral("CWD /QSYS.LIB/COUDATA.LIB"), QStringLiteral("*") + line})
                                    << QStringLiteral("--list-only") << m_url);
    QVERIFY2(run.exitCode == 0, qPrintable(run.log));
    // The offset of the sent line is kept so that the reply is looked for behind it and not among
    // the replies of the login or the CWD.
    const auto sent = run.log.indexOf(QStringLiteral("> ") + line);
    QVERIFY2(sent >= 0, qPrintable(run.log));
    // the first reply after the line (curl's own "*" notes may come in between)
    const auto answered = run.log.indexOf(QLatin1String("\n< "), sent);
    QVERIFY2(answered >= 0, qPrintable(run.log));
    // The match starts at the newline, so the text from answered + 1 begins with "< " and section
    // cuts it at the end of that line, for example "< 250 ...".
    const QString replyLine = run.log.mid(answered + 1).section(QLatin1Char('\n'), 0, 0);
    // A failed command is told as the host tells it: its message on "550-" lines, then the command.
    QVERIFY2(replyLine.startsWith(QStringLiteral("< ") + replyCode + QLatin1Char(' ')) ||
                 (replyCode == QLatin1String("550") && replyLine.startsWith(QStringLiteral("< 550-")) &&
                  run.log.contains(QStringLiteral("< 550 Error occurred on command "))),
             qPrintable(run.log));

    const QList<QJsonObject> entries = readJsonLines(logPath);
    QVERIFY(entries.size() > before);
    // Skipping the first "before" entries assumes that the host only appends to its log. The size
    // check above keeps the start inside the list.
    const auto it = std::find_if(entries.begin() + before, entries.end(), [&](const QJsonObject& e) {
        return e.value(QLatin1String("command")).toString() == command;
    });
    QVERIFY2(it != entries.end(), "the command was not recorded");
    // The login used small letters, yet the log must hold the name in capitals.
    QCOMPARE(it->value(QLatin1String("user")).toString(), m_env.user().toUpper());
    QVERIFY(it->value(QLatin1String("reply")).toString().startsWith(replyCode));
    QVERIFY(QDateTime::fromString(it->value(QLatin1String("time")).toString(), Qt::ISODateWithMs).isValid());
}

// Both lines go through one session. The first registers the path; the second sends PCPATH(*SAME)
// and adds the queue, and must leave the path as it was. Neither line starts with "*", so a
// refusal of either fails the curl run.
void TestHostFtp::printerThenServerRegistrationMakeOneRegistration()
{
    const QString user = uniqueUser(); // kept in small letters, as a workstation may store it
    // Inside the quotes a doubled apostrophe stands for one: "it''s here" must be stored as "it's
    // here".
    const QString printerLine =
        QStringLiteral("RCMD SETRXBOOK USER(%1) PCPATH('/opt/Tillmark/it''s here/rxbook') VERSION(V2)").arg(user);
    // For the user tf123456 the queue name becomes TMQTF1234, from the first six characters in
    // capitals.
    const QString serverLine = QStringLiteral("RCMD SETRXBOOK USER(%1) PCPATH(*SAME) VERSION(V2) DQNAME(COUDATA/TMQ%2)")
                                   .arg(user, user.toUpper().left(6));
    const CurlRun run = runCurl(m_env.user(), m_env.password(),
                                quoteArgs({QStringLiteral("CWD /QSYS.LIB/COUDATA.LIB"), printerLine, serverLine})
                                    << QStringLiteral("--list-only") << m_url);
    QVERIFY2(run.exitCode == 0, qPrintable(run.log));

    QFile file(m_env.value(QStringLiteral("RXHOST_FTP_REGISTRATIONS")));
    QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(file.fileName()));
    const QJsonObject all = QJsonDocument::fromJson(file.readAll()).object();
    // The registrations are keyed by the user name in capitals, while the "user" field inside
    // keeps the small letters that were sent.
    const QJsonObject reg = all.value(user.toUpper()).toObject();
    QVERIFY2(!reg.isEmpty(), "no registration for the user");
    QCOMPARE(reg.value(QLatin1String("user")).toString(), user);
    QCOMPARE(reg.value(QLatin1String("pcpath")).toString(), QStringLiteral("/opt/Tillmark/it's here/rxbook"));
    QCOMPARE(reg.value(QLatin1String("version")).toString(), QStringLiteral("V2"));
    QCOMPARE(reg.value(QLatin1String("dqname")).toString(), QStringLiteral("COUDATA/TMQ") + user.toUpper().left(6));
    QVERIFY(!reg.value(QLatin1String("address")).toString().isEmpty());
}

void TestHostFtp::updateFolderPublishesAVersionText()
{
    const QString user = m_env.value(QStringLiteral("RXHOST_UPDATE_USER"));
    const QString password = m_env.value(QStringLiteral("RXHOST_UPDATE_PASSWORD"));
    // These values are checked before the login, so a missing setting shows up here and not as a
    // refused sign-on.
    QVERIFY(!user.isEmpty() && password.size() == 6);
    const CurlRun run =
        runCurl(user, password, {m_url + QStringLiteral("%2FQIBM/ProdData/HTTP/Public/HTTPSVR/HTML/rxbook.txt")});
    QVERIFY2(run.exitCode == 0, qPrintable(run.log));
    const QString first = QString::fromLatin1(run.body).section(QLatin1Char('\n'), 0, 0).remove(QLatin1Char('\r'));
    QVERIFY2(QRegularExpression(QStringLiteral("^\\d+\\.\\d+\\.\\d+\\.\\d+$")).match(first).hasMatch(),
             qPrintable(first));
}

void TestHostFtp::hostJobSendsToTheRegisteredQueueAndWaitsForTheReply_data()
{
    // An empty reply means that the workstation's side sends none, so the job has to run into its
    // wait limit.
    QTest::addColumn<QString>("reply");
    QTest::addColumn<int>("exitCode");
    QTest::addRow("Process Terminated") << QStringLiteral("Process Terminated") << 0;
    QTest::addRow("Process Error") << QStringLiteral("Process Error") << 4;
    QTest::addRow("no reply within the wait") << QString() << 3;
}

// The test plays the workstation. It registers a program and a queue for a new user, creates the
// queue pair, starts the job with only the user and a key, takes the request from the queue and
// answers it. The job must therefore get both program and queue from the registration.
void TestHostFtp::hostJobSendsToTheRegisteredQueueAndWaitsForTheReply()
{
    QFETCH(QString, reply);
    QFETCH(int, exitCode);
    const QString user = uniqueUser();
    // Six characters of the user name are all that fit: "TMQ" plus six plus the "O" of the reply
    // queue makes ten, the longest name an IBM i object can have. For tf123456 the pair is
    // TMQTF1234 and TMQTF1234O.
    const QString queue = QStringLiteral("TMQ") + user.toUpper().left(6);
    const QString program = QStringLiteral("/opt/Tillmark/Voza/rxbook");
    const QString key = QStringLiteral("000100100501010000120261201");

    const CurlRun reg = runCurl(
        m_env.user(), m_env.password(),
        quoteArgs(
            {QStringLiteral("CWD /QSYS.LIB/COUDATA.LIB"),
             QStringLiteral("RCMD SETRXBOOK USER(%1) PCPATH('%2') VERSION(V2)").arg(user, program),
             QStringLiteral("RCMD SETRXBOOK USER(%1) PCPATH(*SAME) VERSION(V2) DQNAME(COUDATA/%2)").arg(user, queue)})
            << QStringLiteral("--list-only") << m_url);
    QVERIFY2(reg.exitCode == 0, qPrintable(reg.log));

    const QString connection = QStringLiteral("hostjob-") + user;
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QODBC"), connection);
    // Qt's ODBC driver puts "DSN=" before a name that has no "DRIVER=" in it and adds UID and PWD itself
    db.setDatabaseName(m_env.dataSource());
    db.setUserName(m_env.user());
    db.setPassword(m_env.password());
    QVERIFY2(db.open(), qPrintable(db.lastError().text()));
    // A failed statement only gives a warning here. The returned query then has no rows, so the
    // caller's next() returns false and its check fails.
    const auto exec = [&db](const QString& sql, const QVariantList& values) {
        QSqlQuery q(db);
        q.prepare(sql);
        for (const QVariant& v : values)
            q.addBindValue(v);
        if (!q.exec())
            qWarning("%s: %s", qPrintable(sql), qPrintable(q.lastError().text()));
        return q;
    };
    const QString create = QStringLiteral("CALL qsys2.qcmdexc(?)");
    // Two queues are needed, one for each direction: requests arrive on the plain name and replies
    // go back on the name with "O" at the end.
    exec(create, {QStringLiteral("CRTDTAQ DTAQ(COUDATA/%1) MAXLEN(8192) SEQ(*FIFO)").arg(queue)});
    exec(create, {QStringLiteral("CRTDTAQ DTAQ(COUDATA/%1O) MAXLEN(64512) SEQ(*FIFO)").arg(queue)});
    // A failed QVERIFY returns from the function, so only a guard can be sure to remove the
    // queues. The order inside matters: the queues need the open connection, and db must let go of
    // it before removeDatabase, or Qt warns that it is still in use. The job and the request query
    // are declared later and so are already destroyed when this runs.
    const auto cleanup = qScopeGuard([&] {
        exec(create, {QStringLiteral("DLTDTAQ DTAQ(COUDATA/%1)").arg(queue)});
        exec(create, {QStringLiteral("DLTDTAQ DTAQ(COUDATA/%1O)").arg(queue)});
        db.close();
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase(connection);
    });

    QProcess job;
    // The job runs alongside the test, which serves the queue meanwhile. Without a reply it waits
    // only one second, to keep that row short.
    job.start(qEnvironmentVariable("TM_SOURCE_DIR", QStringLiteral(".")) + QStringLiteral("/host/hostjob"),
              {QStringLiteral("send"), QStringLiteral("--user"), user.toUpper(), QStringLiteral("--key"), key,
               QStringLiteral("--wait"), reply.isEmpty() ? QStringLiteral("1") : QStringLiteral("60")});
    QVERIFY2(job.waitForStarted(), "host/hostjob did not start");

    // The workstation's side: take the request, then answer it.
    QSqlQuery request = exec(QStringLiteral("SELECT message_data, message_data_binary FROM qsys2.receive_data_queue("
                                            "data_queue => ?, data_queue_library => 'COUDATA', wait_time => 30)"),
                             {queue});
    // The receive call waits up to 30 seconds. A timeout and a failed statement both end here, as
    // neither gives a row.
    QVERIFY2(request.next(), "no request arrived on the registered queue");
    // The program comes from the registration and the key from the command line, giving
    // "EXEC=(/opt/Tillmark/Voza/rxbook)PARM=(...)" with the key unchanged in the second pair of
    // brackets.
    QCOMPARE(request.value(0).toString(), QStringLiteral("EXEC=(%1)PARM=(%2)").arg(program, key));
    // The text column alone cannot show how the message was encoded, so the raw bytes are checked
    // too: these four are "EXEC" in EBCDIC.
    QVERIFY2(request.value(1).toByteArray().startsWith("\xC5\xE7\xC5\xC3"), "the request is not in CCSID 37");
    if (!reply.isEmpty())
        exec(QStringLiteral(
                 "CALL qsys2.send_data_queue(message_data => ?, data_queue => ?, data_queue_library => 'COUDATA')"),
             {reply, queue + QLatin1Char('O')});

    QVERIFY(job.waitForFinished(kCurlTimeoutMs));
    // The exit code tells the outcomes apart: 0 for "Process Terminated", 4 for "Process Error"
    // and 3 when no answer came in time.
    QCOMPARE(job.exitCode(), exitCode);
    if (!reply.isEmpty())
        QCOMPARE(QString::fromUtf8(job.readAllStandardOutput()).trimmed(), reply);
}

// The first session checks the opening conversation that curl holds by itself; the second goes
// back to name format 0 and checks how the same server then treats names.
void TestHostFtp::theServerSpeaksAsOs400AndCurlSwitchesToPathNames()
{
    const CurlRun run =
        runCurl(m_env.user(), m_env.password(),
                quoteArgs({QStringLiteral("CWD /QSYS.LIB/COUDATA.LIB")}) << QStringLiteral("--list-only") << m_url);
    QVERIFY2(run.exitCode == 0, qPrintable(run.log));
    const QStringList got = replies(run);
    // The greeting must be the very first reply. The exit code check above matters here, since
    // first() needs a list that is not empty.
    QVERIFY2(got.first().startsWith(QLatin1String("220-QTCP at ")), qPrintable(run.log));
    QVERIFY2(got.contains(QStringLiteral("230 %1 logged on.").arg(m_env.user().toUpper())), qPrintable(run.log));
    // A session starts in name format 0 in QGPL; libcurl recognises OS/400 by SYST and asks for path names.
    QVERIFY2(got.contains(QStringLiteral("257 \"QGPL\" is current library.")), qPrintable(run.log));
    QVERIFY2(
        got.contains(QStringLiteral("215 OS/400 is the remote operating system. The TCP/IP version is \"V7R5M0\".")),
        qPrintable(run.log));
    QVERIFY2(run.log.contains(QLatin1String("> SITE NAMEFMT 1")), qPrintable(run.log));
    QVERIFY2(got.contains(QStringLiteral("250 Now using naming format \"1\".")), qPrintable(run.log));
    // The current library is still QGPL, but after the switch the server has to name it by its
    // path.
    QVERIFY2(got.contains(QStringLiteral("257 \"/QSYS.LIB/QGPL.LIB\" is current directory.")), qPrintable(run.log));
    QVERIFY2(got.contains(QStringLiteral("250 \"/QSYS.LIB/COUDATA.LIB\" is current directory.")), qPrintable(run.log));

    // In name format 0 a library name is the place to go.
    const CurlRun library = runCurl(
        m_env.user(), m_env.password(),
        quoteArgs({QStringLiteral("SITE NAMEFMT 0"), QStringLiteral("CWD coudata"), QStringLiteral("CWD /QSYS.LIB")})
            << QStringLiteral("--list-only") << m_url);
    // The exit code of this run is not checked, because the refused last CWD makes curl stop with
    // an error. The SITE line has to come first, as it takes back curl's own switch to format 1.
    const QStringList answered = replies(library);
    QVERIFY2(answered.contains(QStringLiteral("250 \"COUDATA\" is current library.")), qPrintable(library.log));
    QVERIFY2(answered.contains(
                 QStringLiteral("501 Path name /QSYS.LIB not valid in name format 0: send SITE NAMEFMT 1 first.")),
             qPrintable(library.log));
}

// Every sign-on changes the host's count, so the order of the steps is the test. The failure count
// runs 1 by FTP, 2 by database, 0 after the right password, 1, 2, and then 3, which disables the
// profile.
void TestHostFtp::failedSignOnsCountAcrossFtpAndDatabaseUpToQmaxsign()
{
    // The second profile, so that the clerk's stays usable for every other test whatever happens here.
    const QString user = m_env.value(QStringLiteral("RXHOST_USER2"));
    const QString password = m_env.value(QStringLiteral("RXHOST_PASSWORD2"));
    QVERIFY(!user.isEmpty());
    // Set up before the first wrong password, so the profile is enabled again even when a check
    // fails and leaves the function early.
    const auto enabledAgain = qScopeGuard([&] {
        hostJob({QStringLiteral("enable-profile"), QStringLiteral("--user"), user});
    });
    const QString wrong = password + QStringLiteral("-wrong");
    // Tries one sign-on through ODBC and returns an empty string on success or the driver's error
    // text. The new connection name for each call keeps it apart from earlier ones.
    const auto databaseSignOn = [&](const QString& pw) {
        const QString name = QStringLiteral("count-") + QString::number(QRandomGenerator::global()->generate());
        QString error;
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QODBC"), name);
            db.setDatabaseName(m_env.dataSource());
            db.setUserName(user);
            db.setPassword(pw);
            if (!db.open())
                error = db.lastError().text();
            db.close();
        }
        QSqlDatabase::removeDatabase(name);
        return error;
    };
    const int qmaxsign = m_env.value(QStringLiteral("RXHOST_QMAXSIGN")).toInt();
    // The steps below are written for a limit of three. A missing setting reads as 0 and stops the
    // test here, before any wrong password is sent.
    QCOMPARE(qmaxsign, 3);

    // A good sign-on sets the count back: two wrong ones, a right one, two wrong ones leave the profile enabled.
    QVERIFY(runCurl(user, wrong, {QStringLiteral("--list-only"), m_url}).exitCode == 67);
    QVERIFY(databaseSignOn(wrong).contains(QLatin1String("authentication failed")));
    QCOMPARE(databaseSignOn(password), QString());
    QVERIFY(runCurl(user, wrong, {QStringLiteral("--list-only"), m_url}).exitCode == 67);
    QVERIFY(databaseSignOn(wrong).contains(QLatin1String("authentication failed")));
    bool ok = false;
    // The user name goes into the pattern as it is, so it must hold no characters with a special
    // meaning in regular expressions.
    QVERIFY2(hostJob({QStringLiteral("profiles")}, &ok)
                 .contains(QRegularExpression(user + QStringLiteral("\\s+\\*ENABLED\\s+failed=2"))),
             "two failed sign-ons in a row are counted, the profile still enabled");

    // The third in a row, through FTP, disables it: from then on the right password is refused too.
    QVERIFY(runCurl(user, wrong, {QStringLiteral("--list-only"), m_url}).exitCode == 67);
    QVERIFY(
        hostJob({QStringLiteral("profiles")}).contains(QRegularExpression(user + QStringLiteral("\\s+\\*DISABLED"))));
    // The text differs from the "authentication failed" of a wrong password, so it shows that the
    // profile's state is the cause and not the password.
    QVERIFY2(databaseSignOn(password).contains(QLatin1String("not permitted to log in")),
             "a disabled profile signs on");
    // FTP gives the same login-denied code for a disabled profile as for a wrong password, so here
    // only the use of the right password shows the difference.
    QCOMPARE(runCurl(user, password, {QStringLiteral("--list-only"), m_url}).exitCode, 67);

    // The administrator's CHGUSRPRF STATUS(*ENABLED): the right password signs on again.
    hostJob({QStringLiteral("enable-profile"), QStringLiteral("--user"), user}, &ok);
    // The script's own success is checked first, so a failed enable is not mistaken for a refused
    // sign-on.
    QVERIFY(ok);
    QCOMPARE(databaseSignOn(password), QString());
    QCOMPARE(runCurl(user, password, {QStringLiteral("--list-only"), m_url}).exitCode, 0);
}

// The class is declared in a source file, so the moc output has to be included at the end; without
// it the code behind Q_OBJECT would be missing.
TM_TEST_GUILESS_MAIN(TestHostFtp)
#include "tst_HostFtp.moc"
