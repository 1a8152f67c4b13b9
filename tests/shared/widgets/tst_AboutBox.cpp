/*
 * Checks the about box through its child widgets, looked up by object name, so renaming a child
 * makes these tests fail. The constructor's layout is checked on a box that is never shown; the
 * label texts are checked after onShown() is called directly or reached through show(). Version
 * blocks are made by makeVersionBlock() and written to files in one temporary folder, which the
 * box is pointed at with setProgramFile() before it is shown. A RecordingDialogs stands in for the
 * message dialogs, so a test can count messages and read their text.
 */
#include "shared/core/UserError.h"
#include "shared/core/VersionInfo.h"
#include "shared/widgets/AboutBox.h"
#include "support/RecordingDialogs.h"
#include "support/TestFiles.h"
#include "support/TestMain.h"

#include <QApplication>
#include <QFile>
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

namespace {

// The product name given to the constructor. It stays on the label when the program file has no
// version block, so a test can tell "not replaced" from "replaced".
const QString kDesignName = QStringLiteral("Design Name");

} // namespace

class TestAboutBox : public QObject
{
    Q_OBJECT

private slots:
    void boxHasItsFixedLayoutAndNames();
    void formShowSetsAndCentresLabels_data();
    void formShowSetsAndCentresLabels();
    void showingTheBoxReadsTheRunningProgram();
    void damagedBlockIsReportedWhenShown();
    void okAndEscapeCloseTheBox();

private:
    // One folder for the whole test object. Each data row overwrites the file "program" in it, so
    // no row may rely on what an earlier one wrote.
    QTemporaryDir m_dir;
};

void TestAboutBox::boxHasItsFixedLayoutAndNames()
{
    // Not shown here, so what follows is the state the constructor alone leaves.
    AboutBox box(nullptr, kDesignName);
    QCOMPARE(box.windowTitle(), QStringLiteral("About"));
    // Equal minimum and maximum sizes are what keep the user from resizing the window.
    QCOMPARE(box.minimumSize(), box.maximumSize());
    auto* panel = box.findChild<QFrame*>(QStringLiteral("panel"));
    QVERIFY(panel);
    QCOMPARE(panel->frameShadow(), QFrame::Raised);
    auto* logo = box.findChild<QLabel*>(QStringLiteral("logo"));
    QVERIFY(logo);
    QVERIFY(!logo->pixmap().isNull());
    QVERIFY(logo->hasScaledContents());
    auto* productName = box.findChild<QLabel*>(QStringLiteral("productName"));
    auto* version = box.findChild<QLabel*>(QStringLiteral("version"));
    QVERIFY(productName && version);
    // The centring test computes x from the width of the panel, which is right only while both
    // labels are direct children of it.
    QCOMPARE(productName->parentWidget(), panel);
    QCOMPARE(version->parentWidget(), panel);
    QVERIFY(productName->font().bold());
    QVERIFY(version->font().bold());
    QCOMPARE(productName->text(), kDesignName);
    QVERIFY(box.findChild<QLabel*>(QStringLiteral("comments")));
    auto* ok = box.findChild<QPushButton*>(QStringLiteral("okButton"));
    QVERIFY(ok);
    QCOMPARE(ok->text(), QStringLiteral("&OK"));
    QVERIFY(ok->isDefault());
}

void TestAboutBox::formShowSetsAndCentresLabels_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("productText");
    QTest::addColumn<QString>("versionText");
    // The second argument of the block becomes the product name and the first follows the word
    // "Version ".
    QTest::addRow("version 1.0.1.1") << makeVersionBlock(QStringLiteral("1.0.1.1"), QStringLiteral("rxbook"))
                                     << "rxbook"
                                     << "Version 1.0.1.1";
    // Here the label has to grow past the width of the design text, so a box that centred without
    // resizing would fail.
    QTest::addRow("description longer than the design text")
        << makeVersionBlock(QStringLiteral("2.0.0.0"), QStringLiteral("A much longer description of the program"))
        << "A much longer description of the program"
        << "Version 2.0.0.0";
    // A file without a block is no error: the design name stays and nothing follows "Version ",
    // whose trailing space remains.
    QTest::addRow("no version information") << QByteArray("no block here") << kDesignName << "Version ";
}

void TestAboutBox::formShowSetsAndCentresLabels()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, productText);
    QFETCH(QString, versionText);
    const QString path = m_dir.filePath(QStringLiteral("program"));
    // The content sits between the ELF magic bytes and 64 zero bytes, so the block is neither
    // first nor last in the file. The literal is split because a hex escape takes in all hex
    // digits after it: written together, the E of ELF would become part of the \x7F escape.
    writeBytes(path, QByteArray("\x7F"
                                "ELF") +
                         content + QByteArray(64, '\0'));

    AboutBox box(nullptr, kDesignName);
    box.setProgramFile(path);
    // Called directly, so the labels are filled without a window coming up. The program file has
    // to be set before this.
    box.onShown();
    auto* panel = box.findChild<QFrame*>(QStringLiteral("panel"));
    auto* productName = box.findChild<QLabel*>(QStringLiteral("productName"));
    auto* version = box.findChild<QLabel*>(QStringLiteral("version"));
    QCOMPARE(productName->text(), productText);
    QCOMPARE(version->text(), versionText);
    for (const QLabel* label : {productName, version}) {
        // The label must be exactly as wide as its text needs, and its left edge is half the
        // remaining width, rounded down: a panel of 301 and a label of 100 give x = 100.
        QCOMPARE(label->width(), label->sizeHint().width());
        QCOMPARE(label->x(), (panel->width() - label->width()) / 2);
    }
}

void TestAboutBox::showingTheBoxReadsTheRunningProgram()
{
    // This test program carries no version block: the box shows "Version " and keeps its design text.
    RecordingDialogs dialogs;
    // Declared after the dialogs, so the box is destroyed first and its pointer to them stays
    // valid for its whole life.
    AboutBox box(nullptr, kDesignName);
    box.setDialogs(&dialogs);
    box.show();
    QVERIFY(QTest::qWaitForWindowExposed(&box));
    QCOMPARE(box.findChild<QLabel*>(QStringLiteral("version"))->text(), QStringLiteral("Version "));
    QCOMPARE(box.findChild<QLabel*>(QStringLiteral("productName"))->text(), kDesignName);
    QVERIFY(dialogs.messages.isEmpty());
}

void TestAboutBox::damagedBlockIsReportedWhenShown()
{
    const QString path = m_dir.filePath(QStringLiteral("damaged"));
    // Cutting off the last 20 bytes leaves a block that begins properly but ends too soon, unlike
    // the row without any block, which is accepted.
    writeBytes(path, makeVersionBlock(QStringLiteral("1.0.0.0"), QStringLiteral("x")).chopped(20));
    AboutBox box(nullptr, kDesignName);
    box.setProgramFile(path);
    // A direct call lets the error reach the caller. The same failure during show() must end up as
    // a dialog message instead, which the second half checks.
    QVERIFY_THROWS_EXCEPTION(UserError, box.onShown());

    RecordingDialogs dialogs;
    box.setDialogs(&dialogs);
    box.show();
    // Compared right after show() without running the event loop, so the message has to be
    // reported before show() returns.
    QCOMPARE(dialogs.messages.size(), 1);
    QVERIFY2(dialogs.messages.first().startsWith(QStringLiteral("AppInfo\n")), qPrintable(dialogs.messages.first()));
}

void TestAboutBox::okAndEscapeCloseTheBox()
{
    RecordingDialogs dialogs;
    AboutBox box(nullptr, kDesignName);
    box.setDialogs(&dialogs);
    box.show();
    QVERIFY(QTest::qWaitForWindowExposed(&box));
    QTest::mouseClick(box.findChild<QPushButton*>(QStringLiteral("okButton")), Qt::LeftButton);
    QVERIFY(!box.isVisible());

    // The same box is shown again for the second way of closing, so closing must only hide it and
    // leave it usable.
    box.show();
    QVERIFY(QTest::qWaitForWindowExposed(&box));
    // The key goes to the box itself and not to the button, so this does not pass through the
    // click path above.
    QTest::keyClick(&box, Qt::Key_Escape);
    QVERIFY(!box.isVisible());
}

TM_TEST_MAIN(TestAboutBox)
#include "tst_AboutBox.moc"
