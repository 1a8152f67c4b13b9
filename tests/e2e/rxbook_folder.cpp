// rxbook_folder FOLDER RXBOOK HOST LIBRARY USER
// Prepares a program folder for rxbook (the program and its VIZADOZ.INI) for the demo and the benchmark.
// The password comes from the environment variable RXBOOK_PASSWORD, so that it never shows in a process list.

#include "shared/process/ProcessSetup.h"
#include "support/ProgramFolder.h"

#include <QCoreApplication>
#include <QTextStream>

int main(int argc, char* argv[])
{
    processsetup::ignoreBrokenPipes();
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    QTextStream err(stderr);
    if (args.size() != 6) {
        err << "usage: rxbook_folder FOLDER RXBOOK HOST LIBRARY USER  (password in RXBOOK_PASSWORD)\n";
        return 2;
    }
    const programfolder::Settings settings{args.at(3), args.at(4), args.at(5), qEnvironmentVariable("RXBOOK_PASSWORD")};
    const QString problem = programfolder::prepare(args.at(1), args.at(2), settings);
    if (!problem.isEmpty()) {
        err << "rxbook_folder: " << problem << '\n';
        return 1;
    }
    return 0;
}
