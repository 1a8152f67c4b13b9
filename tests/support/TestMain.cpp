#include "support/TestMain.h"

#include <QFile>
#include <QTemporaryDir>

#include <cstring>

namespace testmain {

std::vector<char*> testArguments(int argc, char* argv[])
{
    // Static because the returned vector holds only pointers, which must outlive this call.
    static char noCrashHandler[] = "-nocrashhandler";
    std::vector<char*> arguments(argv, argv + argc);
    bool given = false;
    for (const char* argument : arguments)
        given = given || std::strcmp(argument, noCrashHandler) == 0;
    if (!given)
        arguments.push_back(noCrashHandler);
    return arguments;
}

void isolateUserState()
{
    if (qEnvironmentVariableIsSet("XDG_STATE_HOME"))
        return;
    static QTemporaryDir state;
    if (state.isValid())
        qputenv("XDG_STATE_HOME", QFile::encodeName(state.path()));
}

} // namespace testmain
