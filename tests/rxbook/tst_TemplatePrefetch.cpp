#include "DocumentAssembly.h"
#include "EventWait.h"
#include "HostEnv.h"
#include "HostError.h"
#include "HostLogin.h"
#include "IniFile.h"
#include "InvoiceData.h"
#include "Password.h"
#include "RecordingDialogs.h"
#include "TemplatePrefetch.h"
#include "TestMain.h"
#include "common.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QUuid>

#include <algorithm>
#include <functional>
#include <memory>

namespace {

const QString kTransfer = QStringLiteral("Transfer");
const QString kKey = QStringLiteral("000100100501020000120261202");

// Host CHAR columns come back padded to their width.
QString pad(const QString& text, int width)
{
    return text.leftJustified(width, QLatin1Char(' '));
}

// Records what a run shows, in one list with the log and the filling, and where it was shown from.
class EventDialogs : public Dialogs
{
public:
    explicit EventDialogs(QStringList& events) : m_events(events) {}
    void showMessage(const QString& text) override { record(QStringLiteral("message ") + text); }
    void showError(const QString& text) override { record(QStringLiteral("error ") + text); }
    bool askYesNo(const QString& text) override
    {
        record(QStringLiteral("question ") + text);
        return false;
    }

private:
    void record(const QString& event)
    {
        m_events << event;
        if (QThread::currentThread() != QCoreApplication::instance()->thread())
            m_events << QStringLiteral("shown off the printing thread");
    }
    QStringList& m_events;
};

// The threads of this process; a run's worker must be gone when the run is.
qsizetype threadCount()
{
    return QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size();
}

} // namespace

// Templates fetched ahead of their workbook's turn, against the simulated host's FTP server: the host sees the
// jobs it would see without it, in the same order and one at a time; the user sees each fetch, and each
// failure, at its workbook's turn; a run that ends early leaves no file behind that it would not have left.
class tst_TemplatePrefetch : public QObject
{
    Q_OBJECT

    // One run of an unattended invoice with three drug lines (and one without a definition), whose templates
    // are served under names of this run alone.
    struct Fixture
    {
        QTemporaryDir dir;
        QString id = QStringLiteral("PF") + QUuid::createUuid().toString(QUuid::Id128).left(10).toUpper();
        QStringList events;
        EventDialogs dialogs{events};
        RecordingDialogs invoiceDialogs;
        InvoiceData invoice{QStringLiteral("none"), invoiceDialogs};
        std::function<bool()> setup = [] { return false; };
        std::unique_ptr<HostLogin> login;
        QStringList served;                         // files put on the host for this run
        std::function<void(const QString&)> atFill; // runs at each filling, after the check of the file

        QString iniPath() const { return dir.filePath(QStringLiteral("VIZADOZ.INI")); }
        QString outDir() const { return dir.filePath(QStringLiteral("Documents")); }
        QString templateName(int workbook) const { return id + QChar(u'A' + workbook) + QStringLiteral(".xlsx"); }
        // The lines with a workbook are the first, third and fourth (the second has no definition).
        QString output(int workbook) const { return outDir() + QLatin1Char('/') + outputName(workbook); }
        static QString outputName(int workbook)
        {
            return kKey + QString::number(workbook == 0 ? 1 : workbook + 2) + QStringLiteral(".xlsx");
        }
        static QByteArray content(const QString& name) { return (QStringLiteral("template ") + name).toUtf8(); }
    };

    HostEnv m_env;

    QString hostFile(const QString& name) const
    {
        return m_env.value(QStringLiteral("RXHOST_FTP_ROOT")) + QStringLiteral("/QSYS.LIB/") + m_env.library() +
               QStringLiteral(".LIB/") + name;
    }

    QString serverLog() const
    {
        return m_env.value(QStringLiteral("RXHOST_STATE")) + QStringLiteral("/ftp/server.log");
    }

    // Serves the three templates (all but those in `missing`), writes the settings, and builds the invoice.
    std::unique_ptr<Fixture> makeFixture(const QString& password, const QList<int>& missing = {},
                                         qsizetype bigSecond = 0)
    {
        auto f = std::make_unique<Fixture>();
        for (int i = 0; i < 3; ++i) {
            if (missing.contains(i))
                continue;
            const QString name = f->templateName(i);
            QFile file(hostFile(name));
            if (!file.open(QIODevice::WriteOnly))
                return nullptr;
            file.write(i == 1 && bigSecond > 0 ? QByteArray(bigSecond, 'b') : Fixture::content(name));
            f->served << file.fileName();
        }
        IniFile ini(f->iniPath());
        ini.WriteString(kTransfer, QStringLiteral("Host"), m_env.address());
        ini.WriteString(kTransfer, QStringLiteral("DataLib"), m_env.library());
        ini.WriteString(kTransfer, QStringLiteral("User"), m_env.user());
        ini.WriteString(kTransfer, QStringLiteral("PWD"), encryptstrV2(password));
        ini.WriteBool(QStringLiteral("Encrypt"), QStringLiteral("Version2"), true);
        SysName = m_env.address();

        Fixture* raw = f.get();
        f->login =
            std::make_unique<HostLogin>(f->iniPath(), f->dir.filePath(QStringLiteral("rxbook")), f->dialogs, [raw] {
                raw->events << QStringLiteral("setup");
                return raw->setup();
            });
        f->login->setOutputFolder(f->outDir());
        connect(f->login.get(), &HostLogin::logCleared, this, [raw] { raw->events << QStringLiteral("clear"); });
        connect(f->login.get(), &HostLogin::logEntry, this, [raw](const QString& entry) {
            if (entry.startsWith(QLatin1String("RETR ")))
                raw->events << QStringLiteral("log ") + entry.trimmed();
            if (QThread::currentThread() != QCoreApplication::instance()->thread())
                raw->events << QStringLiteral("logged off the printing thread");
        });

        InvoiceData& d = f->invoice;
        d.DefData.assign({QStringLiteral("BBPATH")},
                         {{pad(f->templateName(0), 50)}, {pad(f->templateName(1), 50)}, {pad(f->templateName(2), 50)}});
        d.HdrData.assign({QStringLiteral("HFCNO")}, {{1001.0}});
        d.DtlData.assign({QStringLiteral("DFSEQ"), QStringLiteral("DFITEM"), QStringLiteral("DFURAT"),
                          QStringLiteral("DFTQTY"), QStringLiteral("DFDESC")},
                         {{1.0, pad(QStringLiteral("DRUGA"), 15), pad(QStringLiteral("0010"), 6), 100.0,
                           pad(QStringLiteral("a"), 30)},
                          {2.0, pad(QStringLiteral("NODEF"), 15), pad(QStringLiteral("0010"), 6), 100.0,
                           pad(QStringLiteral("n"), 30)},
                          {3.0, pad(QStringLiteral("DRUGB"), 15), pad(QStringLiteral("0010"), 6), 100.0,
                           pad(QStringLiteral("b"), 30)},
                          {4.0, pad(QStringLiteral("DRUGC"), 15), pad(QStringLiteral("0010"), 6), 100.0,
                           pad(QStringLiteral("c"), 30)}});
        d.DrugData.assign({QStringLiteral("DGITEM"), QStringLiteral("DGRATE"), QStringLiteral("DGLBS"),
                           QStringLiteral("DGUNIT2"), QStringLiteral("DGBK1"), QStringLiteral("DGDGTMP")},
                          {{pad(QStringLiteral("DRUGA"), 15), pad(QStringLiteral("0010"), 6), 1.0, 1.0,
                            pad(QString(), 30), pad(f->templateName(0), 50)},
                           {pad(QStringLiteral("DRUGB"), 15), pad(QStringLiteral("0010"), 6), 1.0, 1.0,
                            pad(QString(), 30), pad(f->templateName(1), 50)},
                           {pad(QStringLiteral("DRUGC"), 15), pad(QStringLiteral("0010"), 6), 1.0, 1.0,
                            pad(QString(), 30), pad(f->templateName(2), 50)},
                           {pad(QStringLiteral("NODEF"), 15), pad(QStringLiteral("0010"), 6), 1.0, 1.0,
                            pad(QString(), 30), pad(QStringLiteral("NODEF.xlsx"), 50)}});
        return f;
    }

    // The workbook step as the printer wires it, with the filling replaced by a check of the fetched file.
    // Returns the unprinted count; what the filling throws escapes.
    static int print(Fixture& f, TemplatePrefetch& ahead)
    {
        DocumentAssembly::Steps steps;
        steps.planned = [&ahead](const QList<TemplateFetch>& fetches) { ahead.start(fetches); };
        steps.ftpobject = [&f, &ahead](const QString& from, const QString& to) {
            return f.login->ftpobject(from, to, &ahead);
        };
        steps.xlsUpdateCells = [&f](const QString& path) {
            QFile file(path);
            int workbook = 0;
            while (workbook < 2 && f.output(workbook) != path)
                ++workbook;
            const QByteArray want = Fixture::content(f.templateName(workbook));
            const bool same = file.open(QIODevice::ReadOnly) && file.readAll() == want;
            f.events << QStringLiteral("fill %1 %2")
                            .arg(QChar(u'A' + workbook))
                            .arg(same ? QStringLiteral("as served") : QStringLiteral("wrong"));
            if (f.atFill)
                f.atFill(path);
            return true;
        };
        DocumentAssembly assembly(f.invoice, std::move(steps));
        QString key = kKey;
        assembly.Getxlsdoc(key, f.outDir(), true);
        return assembly.unprintedWorkbooks();
    }

    // The expected events of workbook `workbook` fetched and filled without a fault.
    QStringList printed(const Fixture& f, int workbook) const
    {
        return {QStringLiteral("clear"), QStringLiteral("log RETR ") + f.templateName(workbook),
                QStringLiteral("fill %1 as served").arg(QChar(u'A' + workbook))};
    }

    // What the host's FTP server recorded of this run's sessions since `from` (a size of its log): each
    // transfer as "RETR <name>", and "overlap" where a session opened before the one before it closed.
    QStringList hostSide(const Fixture& f, qint64 from) const
    {
        QFile file(serverLog());
        if (!file.open(QIODevice::ReadOnly) || !file.seek(from))
            return {QStringLiteral("no server log")};
        static const QRegularExpression line(QStringLiteral(R"(INFO (\S+:\d+)-\[[^\]]*\] (.*)$)"));
        QStringList seen;
        QStringList open; // clients with a session open now
        bool overlapped = false;
        for (const QByteArray& raw : file.readAll().split('\n')) {
            const QRegularExpressionMatch m = line.match(QString::fromUtf8(raw));
            if (!m.hasMatch())
                continue;
            const QString client = m.captured(1);
            const QString what = m.captured(2);
            if (what.startsWith(QLatin1String("FTP session opened"))) {
                overlapped = overlapped || !open.isEmpty();
                open << client;
            } else if (what.startsWith(QLatin1String("FTP session closed"))) {
                open.removeAll(client);
            } else if (what.startsWith(QLatin1String("RETR ")) && what.contains(f.id)) {
                const QString name = what.section(QLatin1Char('/'), -1).section(QLatin1Char(' '), 0, 0);
                seen << QStringLiteral("RETR ") + name +
                            (what.contains(QLatin1String("completed=1")) ? QString() : QStringLiteral(" incomplete"));
            } else if (what.contains(QLatin1String("failed login"))) {
                seen << QStringLiteral("failed login");
            }
        }
        if (overlapped)
            seen << QStringLiteral("overlap");
        return seen;
    }

    static QStringList filesIn(const QString& folder)
    {
        return QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name);
    }

    void removeServed(const Fixture& f)
    {
        for (const QString& path : f.served)
            QFile::remove(path);
    }

private slots:
    void initTestCase() { REQUIRE_HOST(m_env); }

    void templatesFetchedAheadReachTheHostInOrderAndShowAtTheirTurn()
    {
        auto f = makeFixture(m_env.password());
        QVERIFY(f);
        const auto cleanup = qScopeGuard([&] { removeServed(*f); });
        const qint64 logStart = QFileInfo(serverLog()).size();
        const qsizetype threadsBefore = threadCount();
        int unprinted = -1;
        {
            TemplatePrefetch ahead(f->login->session(), [&f](const QString& from, const QString& to) {
                return f->login->templateJob(from, to);
            });
            unprinted = print(*f, ahead);
            // Each workbook's template came from a fetch ahead.
            QCOMPARE(ahead.handedOver(), 3);
        }
        QCOMPARE(unprinted, 0);
        QCOMPARE(f->events, printed(*f, 0) + printed(*f, 1) + printed(*f, 2));
        QCOMPARE(filesIn(f->outDir()),
                 (QStringList{Fixture::outputName(0), Fixture::outputName(1), Fixture::outputName(2)}));
        QCOMPARE(threadCount(), threadsBefore);
        // The server writes a session's end after the client has gone.
        const QStringList host{QStringLiteral("RETR ") + f->templateName(0),
                               QStringLiteral("RETR ") + f->templateName(1),
                               QStringLiteral("RETR ") + f->templateName(2)};
        QTRY_COMPARE_WITH_TIMEOUT(hostSide(*f, logStart), host, kEventWaitMs);
    }

    void aFailedFetchIsReportedAtItsTurn_data()
    {
        QTest::addColumn<bool>("rejected");
        QTest::addColumn<bool>("setupCorrects");
        QTest::addRow("the second template missing on the host") << false << false;
        QTest::addRow("sign-on rejected, corrected in the setup dialog") << true << true;
        QTest::addRow("sign-on rejected, setup dialog cancelled") << true << false;
    }

    void aFailedFetchIsReportedAtItsTurn()
    {
        QFETCH(bool, rejected);
        QFETCH(bool, setupCorrects);
        auto f =
            makeFixture(rejected ? QStringLiteral("wrong") : m_env.password(), rejected ? QList<int>{} : QList<int>{1});
        QVERIFY(f);
        const auto cleanup = qScopeGuard([&] { removeServed(*f); });
        Fixture* raw = f.get();
        const QString password = m_env.password();
        f->setup = [raw, setupCorrects, password] {
            if (setupCorrects)
                IniFile(raw->iniPath()).WriteString(kTransfer, QStringLiteral("PWD"), encryptstrV2(password));
            return setupCorrects;
        };
        const qint64 logStart = QFileInfo(serverLog()).size();
        const qsizetype threadsBefore = threadCount();
        int unprinted = -1;
        {
            TemplatePrefetch ahead(f->login->session(), [&f](const QString& from, const QString& to) {
                return f->login->templateJob(from, to);
            });
            unprinted = print(*f, ahead);
        }
        QCOMPARE(threadCount(), threadsBefore);

        QStringList events;
        QStringList host;
        const QString rejection = QStringLiteral("error 530 Logon attempt by user %1 rejected.").arg(m_env.user());
        if (!rejected) {
            // The host refuses the file's size, so no RETR goes out.
            events = printed(*f, 0) + QStringList{QStringLiteral("clear")};
            host =
                QStringList{QStringLiteral("RETR ") + f->templateName(0), QStringLiteral("RETR ") + f->templateName(2)};
        } else {
            events = QStringList{QStringLiteral("clear"), rejection, QStringLiteral("setup")};
            host = QStringList{QStringLiteral("failed login")};
            for (int i = 1; i < 3; ++i) {
                if (setupCorrects) {
                    host << QStringLiteral("RETR ") + f->templateName(i);
                } else {
                    events << QStringLiteral("clear") << rejection << QStringLiteral("setup");
                    host << QStringLiteral("failed login");
                }
            }
            if (setupCorrects)
                events += printed(*f, 1);
        }
        QCOMPARE(f->events.mid(0, events.size()), events);
        if (!rejected)
            QVERIFY2(f->events.value(events.size()).startsWith(QLatin1String("error 550")),
                     qPrintable(f->events.join(QLatin1Char('\n'))));
        const QStringList rest = rejected ? (setupCorrects ? printed(*f, 2) : QStringList()) : printed(*f, 2);
        QCOMPARE(f->events.mid(f->events.size() - rest.size()), rest);
        QCOMPARE(f->events.size(), events.size() + (rejected ? 0 : 1) + rest.size());
        QCOMPARE(unprinted, rejected && !setupCorrects ? 3 : 1);
        for (const QString& file : filesIn(f->outDir()))
            QVERIFY2(!file.startsWith(QLatin1Char('.')), qPrintable(file));
        // A rejected sign-on is not repeated ahead of the turns: the host sees the sign-ons it would see anyway.
        QTRY_COMPARE_WITH_TIMEOUT(hostSide(*f, logStart), host, kEventWaitMs);
    }

    void anEarlyEndLeavesNoPartialFileAndNoThread_data()
    {
        QTest::addColumn<qsizetype>("bigSecond");
        QTest::addRow("the next templates already fetched") << qsizetype(0);
        QTest::addRow("a large template fetched or on its way") << qsizetype(40 * FtpJob::kBytesPerMegabyte);
    }

    void anEarlyEndLeavesNoPartialFileAndNoThread()
    {
        QFETCH(qsizetype, bigSecond);
        auto f = makeFixture(m_env.password(), {}, bigSecond);
        QVERIFY(f);
        const auto cleanup = qScopeGuard([&] { removeServed(*f); });
        // A workbook printed earlier under the second's name stays as it was: its turn never comes.
        QDir().mkpath(f->outDir());
        const QString earlier = f->output(1);
        {
            QFile old(earlier);
            QVERIFY(old.open(QIODevice::WriteOnly));
            old.write("previous workbook");
        }
        Fixture* raw = f.get();
        f->atFill = [raw, bigSecond](const QString&) {
            // With the large template, end while it is on its way where the machine allows it; the outcome
            // must be the same if it has already arrived.
            const auto onItsWay = [raw] {
                const QStringList files = filesIn(raw->outDir());
                return std::any_of(files.cbegin(), files.cend(),
                                   [](const QString& n) { return n.startsWith(QLatin1Char('.')); });
            };
            if (bigSecond > 0 && !QTest::qWaitFor(onItsWay, kEventWaitMs))
                qInfo("the large template was not seen on its way; the run ends anyway");
            throw HostError(QStringLiteral("LibreOffice could not be started"));
        };
        const qsizetype threadsBefore = threadCount();
        {
            TemplatePrefetch ahead(f->login->session(), [&f](const QString& from, const QString& to) {
                return f->login->templateJob(from, to);
            });
            QVERIFY_THROWS_EXCEPTION(HostError, print(*f, ahead));
            ahead.finish();
            QVERIFY(!ahead.isRunning());
        }
        QCOMPARE(threadCount(), threadsBefore);
        QCOMPARE(f->events, printed(*f, 0));
        QCOMPARE(filesIn(f->outDir()), (QStringList{Fixture::outputName(0), Fixture::outputName(1)}));
        QFile old(earlier);
        QVERIFY(old.open(QIODevice::ReadOnly));
        QCOMPARE(old.readAll(), QByteArray("previous workbook"));
    }

    void aSettingChangedAfterAFetchAheadAppliesAtTheTurn()
    {
        auto f = makeFixture(m_env.password());
        QVERIFY(f);
        const auto cleanup = qScopeGuard([&] { removeServed(*f); });
        Fixture* raw = f.get();
        // The second workbook's job, prepared at the start, no longer is the one its turn asks for.
        f->atFill = [raw](const QString&) {
            IniFile(raw->iniPath()).WriteString(kTransfer, QStringLiteral("MaxTemplateMB"), QStringLiteral("7"));
        };
        const qsizetype threadsBefore = threadCount();
        int handedOver = -1;
        {
            TemplatePrefetch ahead(f->login->session(), [&f](const QString& from, const QString& to) {
                return f->login->templateJob(from, to);
            });
            QCOMPARE(print(*f, ahead), 0);
            handedOver = ahead.handedOver();
        }
        QCOMPARE(handedOver, 1);
        QCOMPARE(threadCount(), threadsBefore);
        QCOMPARE(f->events, printed(*f, 0) + printed(*f, 1) + printed(*f, 2));
        QCOMPARE(filesIn(f->outDir()),
                 (QStringList{Fixture::outputName(0), Fixture::outputName(1), Fixture::outputName(2)}));
    }
};

TM_TEST_GUILESS_MAIN(tst_TemplatePrefetch)
#include "tst_TemplatePrefetch.moc"
