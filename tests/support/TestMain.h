#pragma once

// The main() of every test executable: the process starts as the programs do (ProcessSetup first, before
// any thread), so that a test that kills an office or a peer mid-call sees what the program would see.
// Use TM_TEST_MAIN / TM_TEST_GUILESS_MAIN where QTEST_MAIN / QTEST_GUILESS_MAIN would go.

#include "shared/process/ProcessSetup.h"

#include <QTest>

#include <vector>

#if defined(QT_WIDGETS_LIB)
#include <QApplication>
#define TM_TEST_APPLICATION QApplication
#elif defined(QT_GUI_LIB)
#include <QGuiApplication>
#define TM_TEST_APPLICATION QGuiApplication
#else
#define TM_TEST_APPLICATION QCoreApplication
#endif

namespace testmain {

// The command line for QTest: the given arguments and "-nocrashhandler". QTest's crash handler takes
// SIGPIPE for a crash and would put back the death that the programs avoid by ignoring it.
std::vector<char*> testArguments(int argc, char* argv[]);

// Points XDG_STATE_HOME at a folder of this test process (removed at its end), unless the environment names
// one: what the programs keep for the user there (the record of refused sign-ons, the server's log) never
// carries over from one test executable or run to the next. Programs the test starts inherit it.
void isolateUserState();

} // namespace testmain

#define TM_TEST_MAIN_WITH(Application, TestObject)                                                                     \
    int main(int argc, char* argv[])                                                                                   \
    {                                                                                                                  \
        processsetup::ignoreBrokenPipes();                                                                             \
        testmain::isolateUserState();                                                                                  \
        Application app(argc, argv);                                                                                   \
        app.setAttribute(Qt::AA_Use96Dpi, true);                                                                       \
        TestObject test;                                                                                               \
        QTEST_SET_MAIN_SOURCE_PATH                                                                                     \
        std::vector<char*> arguments = testmain::testArguments(argc, argv);                                            \
        return QTest::qExec(&test, static_cast<int>(arguments.size()), arguments.data());                              \
    }

#define TM_TEST_MAIN(TestObject) TM_TEST_MAIN_WITH(TM_TEST_APPLICATION, TestObject)
#define TM_TEST_GUILESS_MAIN(TestObject) TM_TEST_MAIN_WITH(QCoreApplication, TestObject)
