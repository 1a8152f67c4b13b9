/*
 * Checks how the printer reads its password from an INI file and moves it from an old shifted form
 * to the current encrypted one. A marker, Version2 in the Encrypt section, tells the forms apart:
 * unless it is set, the printer's read converts the stored text and writes the file. The old text
 * is kept beside the new one until a sign-on confirms the conversion. The server's read uses the
 * same entry but ignores the marker and leaves the file alone. The tests work on a new temporary
 * file each time and compare both the passwords and what is stored.
 */
#include "rxbook/core/PrinterPassword.h"
#include "shared/core/IniFile.h"
#include "shared/core/Password.h"
#include "shared/core/Settings.h"
#include "support/TestFiles.h"
#include "support/TestMain.h"

#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

// Builds the old form: each character is raised by its index, plus one, plus the offset. Equal
// letters therefore come out different at different places. The cast keeps the sum within 16 bits.
QString oldForm(const QString& password)
{
    QString out = password;
    for (qsizetype i = 0; i < out.size(); ++i)
        out[i] = QChar(static_cast<char16_t>(out[i].unicode() + i + 1 + kOldFormOffset));
    return out;
}

} // namespace

class TestPrinterPassword : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void printerPasswordIsConvertedOnceFromTheOldForm_data();
    void printerPasswordIsConvertedOnceFromTheOldForm();
    void printerFirstStartWritesEmptyPasswordAndMarker();
    void serverReadsCurrentFormWithoutMarker();
    void passwordWrittenByServerIsNotTakenForOldForm();
    void oldFormIsKeptUntilItsConversionSignedOn();

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_path;
};

// Qt Test calls this before each test and each data row. Replacing the pointer deletes the
// previous directory, so no INI file is left over from the run before.
void TestPrinterPassword::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_path = m_dir->filePath(QStringLiteral("VIZADOZ.INI"));
}

void TestPrinterPassword::printerPasswordIsConvertedOnceFromTheOldForm_data()
{
    QTest::addColumn<QString>("marker"); // empty: no marker in the file
    QTest::addRow("marker 0") << "0";
    QTest::addRow("no marker") << "";
    // A marker that is no number counts as not set, so the password is still converted.
    QTest::addRow("marker not a number") << "yes";
}

void TestPrinterPassword::printerPasswordIsConvertedOnceFromTheOldForm()
{
    // The block ends the writing object before another one opens the file, so the read under test
    // starts from the stored file.
    QFETCH(QString, marker);
    {
        IniFile setup(m_path);
        setup.writeString(QStringLiteral("Transfer"), QStringLiteral("PWD"), oldForm(QStringLiteral("s3cret!")));
        if (!marker.isEmpty())
            setup.writeString(QStringLiteral("Encrypt"), QStringLiteral("Version2"), marker);
    }
    IniFile ini(m_path);
    QCOMPARE(readPrinterPassword(ini), QStringLiteral("s3cret!"));
    QCOMPARE(ini.readString(QStringLiteral("Transfer"), QStringLiteral("PWD"), QString()),
             encryptPassword(QStringLiteral("s3cret!")));
    QCOMPARE(ini.readString(QStringLiteral("Encrypt"), QStringLiteral("Version2"), QString()), QStringLiteral("1"));

    // The second read must find the marker and change nothing. If it converted again, the password
    // would be garbled and the bytes would differ.
    const QByteArray converted = readBytes(m_path);
    QCOMPARE(readPrinterPassword(ini), QStringLiteral("s3cret!"));
    QCOMPARE(readBytes(m_path), converted);
}

void TestPrinterPassword::oldFormIsKeptUntilItsConversionSignedOn()
{
    // Stored with an offset other than the default: the first conversion is wrong, and must not cost the
    // stored password.
    constexpr char16_t kSiteOffset = 17;
    const QString stored = [&] {
        QString out = QStringLiteral("s3cret!");
        for (qsizetype i = 0; i < out.size(); ++i)
            out[i] = QChar(static_cast<char16_t>(out[i].unicode() + i + 1 + kSiteOffset));
        return out;
    }();
    {
        IniFile setup(m_path);
        setup.writeString(QStringLiteral("Transfer"), QStringLiteral("PWD"), stored);
    }
    IniFile ini(m_path);
    // There is no marker in the file, so this read converts with the default offset. It yields a
    // wrong password but puts the original text under the old-password key.
    QVERIFY(readPrinterPassword(ini) != QStringLiteral("s3cret!"));
    QVERIFY(passwordConversionPending(ini));
    QCOMPARE(ini.readString(QStringLiteral("Transfer"), kOldPasswordKey, QString()), stored);

    // The administrator sets the site's offset: the kept old form gives the password.
    ini.writeInteger(QStringLiteral("Encrypt"), kOldFormOffsetKey, kSiteOffset);
    QCOMPARE(readPrinterPassword(ini), QStringLiteral("s3cret!"));
    // Reading the right password is not enough to drop the old form; it goes only on the explicit
    // confirmation below.
    QVERIFY(passwordConversionPending(ini));

    // A sign-on with it succeeded: the old form goes, the converted one stays.
    confirmPasswordConversion(ini);
    QVERIFY(!passwordConversionPending(ini));
    // With the old form gone, a changed offset has nothing to act on, and the converted password
    // stays as it is.
    ini.writeInteger(QStringLiteral("Encrypt"), kOldFormOffsetKey, 3);
    QCOMPARE(readPrinterPassword(ini), QStringLiteral("s3cret!"));

    // A password typed in Setup wins over a kept old form.
    ini.writeString(QStringLiteral("Transfer"), kOldPasswordKey, stored);
    writePassword(ini, QStringLiteral("typed"));
    QVERIFY(!passwordConversionPending(ini));
    QCOMPARE(readPrinterPassword(ini), QStringLiteral("typed"));
}

void TestPrinterPassword::printerFirstStartWritesEmptyPasswordAndMarker()
{
    IniFile ini(m_path);
    QCOMPARE(readPrinterPassword(ini), QString());
    // With no file to read, the printer creates one. The empty password is stored as an empty
    // value and the marker is set, so the next start does not take it for the old form.
    QCOMPARE(readBytes(m_path), QByteArray("[Transfer]\nPWD=\n\n[Encrypt]\nVersion2=1\n"));
}

// Version2=0 would make the printer convert this entry. The server must read it as the current
// form and leave each byte, the line ends included, as it was.
void TestPrinterPassword::serverReadsCurrentFormWithoutMarker()
{
    const QByteArray content =
        "[Transfer]\r\nPWD=" + encryptPassword(QStringLiteral("pw")).toLatin1() + "\r\n[Encrypt]\r\nVersion2=0\r\n";
    writeBytes(m_path, content);
    const IniFile ini(m_path);
    QCOMPARE(readPassword(ini), QStringLiteral("pw"));
    QCOMPARE(readBytes(m_path), content);
}

void TestPrinterPassword::passwordWrittenByServerIsNotTakenForOldForm()
{
    IniFile server(m_path);
    server.writeString(QStringLiteral("Transfer"), QStringLiteral("Host"), QStringLiteral("AS400A"));
    writePassword(server, QStringLiteral("n3w"));
    // Writing a password also sets the marker. Without it the printer below would treat the
    // encrypted text as the old form and convert it a second time.
    QCOMPARE(server.readBool(QStringLiteral("Encrypt"), QStringLiteral("Version2"), false), true);
    IniFile printer(m_path);
    QCOMPARE(readPrinterPassword(printer), QStringLiteral("n3w"));
    QCOMPARE(readPassword(printer), QStringLiteral("n3w"));
}

TM_TEST_GUILESS_MAIN(TestPrinterPassword)

#include "tst_PrinterPassword.moc"
