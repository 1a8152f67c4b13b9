/*
 * Starts copies of /bin/sleep under chosen file names and compares countInstances with the number
 * that should be running. The count goes by the file name of the path it is given: the folder and
 * the case of the letters do not matter, but the whole name must match.
 */
#include "queuewarden/core/Instances.h"
#include "support/TestMain.h"

#include <QtTest>

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

// Counts real processes: copies of a small program started under chosen file names.
class TestInstances : public QObject
{
    Q_OBJECT

private slots:
    void theRunningProcessCountsItself();
    void copiesAreCountedByFileNameWithoutCase();

private:
    QString copyOfSleep(const QString& name);
    QTemporaryDir m_dir;
};

// The name may hold a subfolder, which must exist already. A name can be used once only, since
// QFile::copy does not overwrite.
QString TestInstances::copyOfSleep(const QString& name)
{
    const QString path = m_dir.filePath(name);
    if (!QFile::copy(QStringLiteral("/bin/sleep"), path))
        qFatal("cannot copy /bin/sleep to %s", qPrintable(path));
    return path;
}

void TestInstances::theRunningProcessCountsItself()
{
    QCOMPARE(countInstances(QCoreApplication::applicationFilePath()), 1);
}

void TestInstances::copiesAreCountedByFileNameWithoutCase()
{
    QVERIFY(m_dir.isValid());
    // The process id keeps copies of test runs at the same time apart.
    const QString name = QStringLiteral("QwInstanceProbe%1").arg(QCoreApplication::applicationPid());
    // A second folder with the same file name in other letters stands for another installed copy.
    QVERIFY(QDir(m_dir.path()).mkdir(QStringLiteral("other")));
    const QString program = copyOfSleep(name);
    const QString sameNameElsewhere = copyOfSleep(QStringLiteral("other/") + name.toUpper());
    const QString otherName = copyOfSleep(name + QStringLiteral("x"));

    QCOMPARE(countInstances(program), 0);
    QProcess first;
    first.start(program, {QStringLiteral("30")});
    QVERIFY(first.waitForStarted());
    QCOMPARE(countInstances(program), 1);

    // One letter more is another program, so the count stays at 1.
    QProcess renamed;
    renamed.start(otherName, {QStringLiteral("30")});
    QVERIFY(renamed.waitForStarted());
    QCOMPARE(countInstances(program), 1);

    QProcess second;
    second.start(sameNameElsewhere, {QStringLiteral("30")});
    QVERIFY(second.waitForStarted());
    QCOMPARE(countInstances(program), 2);
    QCOMPARE(countInstances(sameNameElsewhere), 2);

    for (QProcess* p : {&first, &renamed, &second}) {
        p->kill();
        p->waitForFinished();
    }
}

TM_TEST_GUILESS_MAIN(TestInstances)
#include "tst_Instances.moc"
