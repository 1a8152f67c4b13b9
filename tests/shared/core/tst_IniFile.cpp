/*
 * Tests the settings file class mostly against the exact bytes on disk. init() gives each test a
 * new folder and a path with no file behind it; a test then either plants raw bytes or writes
 * through IniFile, and compares what is read with what is stored. Together the tests fix how names
 * match, which encoding and line ends are kept, when a default is returned and how a failed write
 * is reported. The date tests depend on the locale that main() sets before the application object
 * exists.
 */
#include "shared/core/IniFile.h"
#include "shared/core/UserError.h"
#include "support/TestFiles.h"
#include "support/TestMain.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

namespace {

// Returns the permission bits of the file, or 0 if it cannot be examined, which matches none of
// the modes the tests expect.
mode_t fileMode(const QString& path)
{
    struct stat st
    {
    };
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return 0;
    // st_mode also holds the file type; the mask cuts 0100600 down to 0600.
    return st.st_mode & 07777;
}

// A settings file as Windows programs and people on Windows leave it: CRLF, Windows-1252 text ("Café" with
// é as byte E9, "€" as byte 80), blanks around "=", comments, names in other cases, sections of other programs.
const QByteArray kWindowsFile = "; settings of the workbook printer\r\n"
                                "[transfer]\r\n"
                                "Host = AS400A\r\n"
                                "DATALIB=COUDATA   \r\n"
                                "user= Caf\xE9 \r\n"
                                "PWD =YWJj\r\n"
                                "Printer=\"  *ALL  \"\r\n"
                                "Note=price in \x80\r\n"
                                "\r\n"
                                "[Other Program]\r\n"
                                "Host=elsewhere\r\n"
                                "\r\n"
                                "[ENCRYPT]\r\n"
                                "Version2=1\r\n";

} // namespace

class TestIniFile : public QObject
{
    Q_OBJECT

private slots:
    // QtTest calls this by its name before each test function and each data row, so no file
    // carries over from one to the next.
    void init();
    void missingFileReadsDefaultsAndIsNotCreated();
    void firstWriteCreatesTheFileOwnerOnly();
    void rewriteKeepsTheFileMode();
    void namesMatchWithoutCase();
    void everyReadSeesTheFileAsItIsNow();
    void windowsFileReadsBackExactly_data();
    void windowsFileReadsBackExactly();
    void writeIntoWindowsFileKeepsEverythingElse();
    void textRoundTrips_data();
    void textRoundTrips();
    void textOutsideWindows1252IsWrittenAsUtf8();
    void integersAndBooleansReadStrictly_data();
    void integersAndBooleansReadStrictly();
    void booleansAreStoredAsOneAndZero();
    void dateIsStoredInTheShortFormatAndReadBack();
    void dateInAnotherFormatReadsAsDefault_data();
    void dateInAnotherFormatReadsAsDefault();
    void failingWriteNamesFileAndReason_data();
    void failingWriteNamesFileAndReason();
    void valueWithLineBreakIsRefusedAndFileKept();
    void writesLeaveNoTemporaryFiles();

private:
    // Removes its folder with all contents when it is replaced or destroyed.
    std::unique_ptr<QTemporaryDir> m_dir;
    // Lies inside m_dir. The file itself does not exist until a test or IniFile writes it.
    QString m_path;
};

void TestIniFile::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_path = m_dir->filePath(QStringLiteral("VIZADOZ.INI"));
}

void TestIniFile::missingFileReadsDefaultsAndIsNotCreated()
{
    // Const, as reading needs no change to the object.
    const IniFile ini(m_path);
    QCOMPARE(ini.path(), m_path);
    QCOMPARE(ini.readString(QStringLiteral("Transfer"), QStringLiteral("Printer"), QStringLiteral("*ALL")),
             QStringLiteral("*ALL"));
    QCOMPARE(ini.readInteger(QStringLiteral("Connect"), QStringLiteral("LastPort"), 27849), 27849);
    QCOMPARE(ini.readBool(QStringLiteral("Encrypt"), QStringLiteral("Version2"), false), false);
    QCOMPARE(ini.readDate(QStringLiteral("Transfer"), QStringLiteral("CleanupDate"), QDate(2026, 1, 1)),
             QDate(2026, 1, 1));
    // Neither the constructor nor any of the reads above may leave an empty file behind.
    QVERIFY(!QFile::exists(m_path));
}

void TestIniFile::firstWriteCreatesTheFileOwnerOnly()
{
    // With the mask cleared, the mode on disk is the one the code asked for. A mask of 077 would
    // turn a careless 0666 into 0600 and hide it. The mask belongs to the whole process, so it is
    // put back before the checks, which may leave the function early.
    const mode_t oldMask = ::umask(0);
    IniFile ini(m_path);
    ini.writeString(QStringLiteral("Transfer"), QStringLiteral("PWD"), QStringLiteral("YWJj"));
    ::umask(oldMask);
    QCOMPARE(fileMode(m_path), mode_t(0600));
    // A new file gets plain LF line ends and starts directly with its section.
    QCOMPARE(readBytes(m_path), QByteArray("[Transfer]\nPWD=YWJj\n"));
}

void TestIniFile::rewriteKeepsTheFileMode()
{
    writeBytes(m_path, "[Transfer]\nHost=A\n");
    // 0640 differs from the 0600 of a new file, so a rewrite that replaces the file without
    // carrying its mode over is noticed.
    QVERIFY(::chmod(QFile::encodeName(m_path).constData(), 0640) == 0);
    IniFile ini(m_path);
    ini.writeString(QStringLiteral("Transfer"), QStringLiteral("Host"), QStringLiteral("B"));
    QCOMPARE(fileMode(m_path), mode_t(0640));
    QCOMPARE(readBytes(m_path), QByteArray("[Transfer]\nHost=B\n"));
}

void TestIniFile::namesMatchWithoutCase()
{
    IniFile ini(m_path);
    ini.writeString(QStringLiteral("Transfer"), QStringLiteral("Host"), QStringLiteral("A"));
    QCOMPARE(ini.readString(QStringLiteral("TRANSFER"), QStringLiteral("host"), QString()), QStringLiteral("A"));
    // A write under other letter case replaces the key; it does not add a second one.
    ini.writeString(QStringLiteral("transfer"), QStringLiteral("HOST"), QStringLiteral("B"));
    // Section and key keep the spelling of the first write; only the value changes.
    QCOMPARE(readBytes(m_path), QByteArray("[Transfer]\nHost=B\n"));
}

void TestIniFile::everyReadSeesTheFileAsItIsNow()
{
    IniFile first(m_path);
    // Made while there is no file yet, so anything it remembered from its construction would show
    // up as a missing value below.
    const IniFile second(m_path);
    first.writeString(QStringLiteral("Transfer"), QStringLiteral("Host"), QStringLiteral("A"));
    QCOMPARE(second.readString(QStringLiteral("Transfer"), QStringLiteral("Host"), QString()), QStringLiteral("A"));
    // A change made past both objects has to be seen as well.
    writeBytes(m_path, "[Transfer]\nHost=edited by hand\n");
    QCOMPARE(second.readString(QStringLiteral("Transfer"), QStringLiteral("Host"), QString()),
             QStringLiteral("edited by hand"));
}

void TestIniFile::windowsFileReadsBackExactly_data()
{
    QTest::addColumn<QString>("section");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("expected");
    QTest::addRow("blanks around =") << "Transfer"
                                     << "Host"
                                     << "AS400A";
    QTest::addRow("trailing blanks, upper-case key") << "Transfer"
                                                     << "DataLib"
                                                     << "COUDATA";
    QTest::addRow("Windows-1252 e acute") << "Transfer"
                                          << "User"
                                          << "Caf\u00E9";
    // Byte 80 is the euro sign in Windows-1252 but a control character in Latin-1, so this row
    // tells the two encodings apart.
    QTest::addRow("Windows-1252 euro") << "Transfer"
                                       << "Note"
                                       << "price in \u20AC";
    QTest::addRow("blank before =") << "Transfer"
                                    << "PWD"
                                    << "YWJj";
    // The outer quotes are removed on reading and protect the blanks within them.
    QTest::addRow("quotes keep blanks") << "Transfer"
                                        << "Printer"
                                        << "  *ALL  ";
    // "Host" also stands in [transfer]; the lookup must not stop at the first key of that name.
    QTest::addRow("same key in another section") << "Other Program"
                                                 << "Host"
                                                 << "elsewhere";
    QTest::addRow("upper-case section") << "Encrypt"
                                        << "Version2"
                                        << "1";
    // The default comes back, which shows that the comment line is not offered as a key.
    QTest::addRow("comment is no key") << "Transfer"
                                       << "; settings of the workbook printer"
                                       << "(default)";
}

void TestIniFile::windowsFileReadsBackExactly()
{
    QFETCH(QString, section);
    QFETCH(QString, key);
    QFETCH(QString, expected);
    writeBytes(m_path, kWindowsFile);
    const IniFile ini(m_path);
    // "(default)" occurs nowhere in the file, so a key that was not found cannot pass for a value.
    QCOMPARE(ini.readString(section, key, QStringLiteral("(default)")), expected);
}

// One write replaces a key, one adds a key to an existing section and one adds a section.
void TestIniFile::writeIntoWindowsFileKeepsEverythingElse()
{
    writeBytes(m_path, kWindowsFile);
    IniFile ini(m_path);
    ini.writeString(QStringLiteral("Transfer"), QStringLiteral("PWD"), QStringLiteral("ZGVm"));
    ini.writeInteger(QStringLiteral("Transfer"), QStringLiteral("TransMode"), 1);
    ini.writeString(QStringLiteral("Connect"), QStringLiteral("LastPort"), QStringLiteral("27850"));

    // Starting from the original bytes and applying just three edits means that all the rest must
    // survive: comments, trailing blanks, letter case, CRLF and the bytes E9 and 80.
    QByteArray expected = kWindowsFile;
    // The replaced line is written anew, so the blank before "=" goes.
    expected.replace("PWD =YWJj\r\n", "PWD=ZGVm\r\n");
    // A new key follows the last one of its section, ahead of the blank line that separates the
    // sections.
    expected.replace("Note=price in \x80\r\n", "Note=price in \x80\r\nTransMode=1\r\n");
    // A new section goes to the end after a blank line, with the CRLF the file already uses.
    expected += "\r\n[Connect]\r\nLastPort=27850\r\n";
    QCOMPARE(readBytes(m_path), expected);
}

// Values that could be taken for syntax of the file, or lose something at their ends, if written
// or read carelessly.
void TestIniFile::textRoundTrips_data()
{
    QTest::addColumn<QString>("value");
    QTest::addRow("empty") << QString();
    QTest::addRow("equals signs") << QStringLiteral("a=b==");
    QTest::addRow("semicolon") << QStringLiteral(";not a comment");
    QTest::addRow("blanks at the ends") << QStringLiteral("  padded  ");
    // Reading strips a pair of quotes, as the Printer row above shows, so quotes that belong to
    // the value need protection on writing.
    QTest::addRow("in quotes") << QStringLiteral("\"quoted\"");
    // Unprotected handling could take this for the start of a section.
    QTest::addRow("brackets") << QStringLiteral("[Transfer]");
    QTest::addRow("Windows-1252") << QStringLiteral("M\u00FCller \u20AC");
}

void TestIniFile::textRoundTrips()
{
    QFETCH(QString, value);
    IniFile ini(m_path);
    ini.writeString(QStringLiteral("Transfer"), QStringLiteral("User"), value);
    // The second write makes the first value go through a rewrite of the file, and shows that it
    // does not disturb the key after it.
    ini.writeString(QStringLiteral("Transfer"), QStringLiteral("Host"), QStringLiteral("next"));
    // The default is not empty, so the empty row proves that an empty value is stored and differs
    // from a missing key.
    QCOMPARE(ini.readString(QStringLiteral("Transfer"), QStringLiteral("User"), QStringLiteral("(default)")), value);
    QCOMPARE(ini.readString(QStringLiteral("Transfer"), QStringLiteral("Host"), QString()), QStringLiteral("next"));
}

// Omega has no place in Windows-1252, so the whole file changes to UTF-8, not just the new line.
void TestIniFile::textOutsideWindows1252IsWrittenAsUtf8()
{
    writeBytes(m_path, "[Transfer]\r\nUser=Caf\xE9\r\n");
    IniFile ini(m_path);
    ini.writeString(QStringLiteral("Transfer"), QStringLiteral("Host"), QStringLiteral("\u03A9mega"));
    // EF BB BF marks the file as UTF-8. The old é turns from the single byte E9 into C3 A9, as it
    // would be unreadable otherwise; the CRLF line ends stay.
    QCOMPARE(readBytes(m_path), QByteArray("\xEF\xBB\xBF[Transfer]\r\nUser=Caf\xC3\xA9\r\nHost=\xCE\xA9mega\r\n"));
    QCOMPARE(ini.readString(QStringLiteral("Transfer"), QStringLiteral("User"), QString()),
             QStringLiteral("Caf\u00E9"));
    QCOMPARE(ini.readString(QStringLiteral("Transfer"), QStringLiteral("Host"), QString()),
             QStringLiteral("\u03A9mega"));
}

void TestIniFile::integersAndBooleansReadStrictly_data()
{
    QTest::addColumn<QByteArray>("stored");
    QTest::addColumn<int>("integer");
    QTest::addColumn<bool>("boolean");
    // Defaults used: 7 for the integer, true for the boolean.
    QTest::addRow("5 is true") << QByteArray("5") << 5 << true;
    // Booleans are read as numbers, so a word gives the default, here true.
    QTest::addRow("yes is the default") << QByteArray("yes") << 7 << true;
    // The default is true, so false can only come from the stored 0.
    QTest::addRow("0 is false") << QByteArray("0") << 0 << false;
    // Any number other than 0 counts as true, negative ones included.
    QTest::addRow("negative") << QByteArray("-3") << -3 << true;
    QTest::addRow("blanks around") << QByteArray("  12  ") << 12 << true;
    // The whole text has to be a number; the leading 12 is not taken on its own.
    QTest::addRow("digits then letters") << QByteArray("12abc") << 7 << true;
    QTest::addRow("empty") << QByteArray("") << 7 << true;
    // Beyond 2147483647 the default is returned, not a wrapped or clipped number.
    QTest::addRow("too large for an int") << QByteArray("99999999999") << 7 << true;
}

void TestIniFile::integersAndBooleansReadStrictly()
{
    QFETCH(QByteArray, stored);
    QFETCH(int, integer);
    QFETCH(bool, boolean);
    // Planted as raw bytes, because writeString() might protect the blanks and so hide how plain
    // ones are read.
    writeBytes(m_path, "[Transfer]\r\nDebug=" + stored + "\r\n");
    const IniFile ini(m_path);
    QCOMPARE(ini.readInteger(QStringLiteral("Transfer"), QStringLiteral("Debug"), 7), integer);
    QCOMPARE(ini.readBool(QStringLiteral("Transfer"), QStringLiteral("Debug"), true), boolean);
}

void TestIniFile::booleansAreStoredAsOneAndZero()
{
    IniFile ini(m_path);
    ini.writeBool(QStringLiteral("Encrypt"), QStringLiteral("Version2"), true);
    ini.writeBool(QStringLiteral("Transfer"), QStringLiteral("Debug"), false);
    // A blank line separates the second section from the first in a new file too.
    QCOMPARE(readBytes(m_path), QByteArray("[Encrypt]\nVersion2=1\n\n[Transfer]\nDebug=0\n"));
}

void TestIniFile::dateIsStoredInTheShortFormatAndReadBack()
{
    // main() runs this test under en_US, whose short format "M/d/yy" has a two-digit year.
    QCOMPARE(QLocale::system().dateFormat(QLocale::ShortFormat), QStringLiteral("M/d/yy"));
    IniFile ini(m_path);
    const QDate today = QDate::currentDate();
    ini.writeDate(QStringLiteral("Transfer"), QStringLiteral("CleanupDate"), today);
    QCOMPARE(ini.readString(QStringLiteral("Transfer"), QStringLiteral("CleanupDate"), QString()),
             QLocale::system().toString(today, QLocale::ShortFormat));
    // A two-digit year read as 19xx would turn 2026 into 1926, which this comparison catches.
    QCOMPARE(ini.readDate(QStringLiteral("Transfer"), QStringLiteral("CleanupDate"), QDate(2000, 1, 1)), today);

    // Thirty years back is the opposite case: 1996 is shown as "96" and must not come back as
    // 2096. The two checks together rule out any fixed century.
    const QDate past = today.addYears(-30);
    ini.writeDate(QStringLiteral("Transfer"), QStringLiteral("CleanupDate"), past);
    QCOMPARE(ini.readDate(QStringLiteral("Transfer"), QStringLiteral("CleanupDate"), QDate(2000, 1, 1)), past);
}

// Text that does not fit the short format exactly gives the default, with no guessing at other
// formats.
void TestIniFile::dateInAnotherFormatReadsAsDefault_data()
{
    QTest::addColumn<QByteArray>("stored");
    QTest::addRow("ISO") << QByteArray("2026-12-13");
    QTest::addRow("day first with points") << QByteArray("13.12.2026");
    // Begins with a valid short date, yet the rest of the text makes the whole value invalid.
    QTest::addRow("with a time") << QByteArray("12/13/26 10:30:00");
    QTest::addRow("no date") << QByteArray("soon");
}

void TestIniFile::dateInAnotherFormatReadsAsDefault()
{
    QFETCH(QByteArray, stored);
    writeBytes(m_path, "[Transfer]\nCleanupDate=" + stored + "\n");
    const IniFile ini(m_path);
    // The default differs from the dates in the rows, so a date that was read after all would be
    // noticed.
    QCOMPARE(ini.readDate(QStringLiteral("Transfer"), QStringLiteral("CleanupDate"), QDate(2026, 1, 1)),
             QDate(2026, 1, 1));
}

// The reasons are the system's own English wording for the two errors, so the message has to pass
// on the real cause.
void TestIniFile::failingWriteNamesFileAndReason_data()
{
    QTest::addColumn<QString>("relativePath");
    QTest::addColumn<QString>("reason");
    QTest::addRow("missing folder") << "no such folder/VIZADOZ.INI"
                                    << "No such file or directory";
    QTest::addRow("folder is a file") << "plain file/VIZADOZ.INI"
                                      << "Not a directory";
}

void TestIniFile::failingWriteNamesFileAndReason()
{
    QFETCH(QString, relativePath);
    QFETCH(QString, reason);
    // Created for both rows, though only the second uses it, as a folder that is really a file.
    writeBytes(m_dir->filePath(QStringLiteral("plain file")), "x");
    const QString path = m_dir->filePath(relativePath);
    IniFile ini(path);
    try {
        ini.writeString(QStringLiteral("Transfer"), QStringLiteral("Host"), QStringLiteral("A"));
        // Reached only if no exception came; without it a write that silently did nothing would
        // pass.
        QFAIL("the write did not fail");
    } catch (const UserError& e) {
        QVERIFY2(e.text().contains(path), qPrintable(e.text()));
        QVERIFY2(e.text().contains(reason), qPrintable(e.text()));
    }
}

// Stored as it stands, this value would add a [Connect] section with its own LastPort to the file.
void TestIniFile::valueWithLineBreakIsRefusedAndFileKept()
{
    writeBytes(m_path, kWindowsFile);
    IniFile ini(m_path);
    QVERIFY_THROWS_EXCEPTION(UserError, ini.writeString(QStringLiteral("Transfer"), QStringLiteral("Host"),
                                                        QStringLiteral("A\r\n[Connect]\r\nLastPort=1")));
    // The refusal has to come before the file is touched, so not one byte may differ.
    QCOMPARE(readBytes(m_path), kWindowsFile);
}

void TestIniFile::writesLeaveNoTemporaryFiles()
{
    IniFile ini(m_path);
    // Several writes in a row, as each one may go through a helper file that has to be gone
    // afterwards.
    for (int i = 0; i < 5; ++i)
        ini.writeInteger(QStringLiteral("Connect"), QStringLiteral("LastPort"), 27850 + i);
    // Hidden files are listed too, since a leftover could have a name that starts with a point.
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("VIZADOZ.INI")});
}

int main(int argc, char* argv[])
{
    processsetup::ignoreBrokenPipes();
    // A short date format with a two-digit year, the case where reading back can go wrong.
    qputenv("LC_ALL", "en_US.UTF-8");
    // Created after the locale variable is set, because Qt takes the system locale from the
    // environment; later the change could go unnoticed.
    QCoreApplication app(argc, argv);
    TestIniFile test;
    QTEST_SET_MAIN_SOURCE_PATH
    std::vector<char*> arguments = testmain::testArguments(argc, argv);
    // qExec() gets pointers into arguments, which therefore has to live until it returns. Its
    // result becomes the exit code, 0 when no test failed.
    return QTest::qExec(&test, static_cast<int>(arguments.size()), arguments.data());
}

#include "tst_IniFile.moc"
