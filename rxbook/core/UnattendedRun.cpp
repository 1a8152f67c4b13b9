/*
 * Works out from the environment and the platform name whether a run needs a screenless platform
 * and which message seconds apply.
 */
#include "rxbook/core/UnattendedRun.h"

#include <QStringList>

namespace unattendedrun {

int messageSecondsSetting(const QProcessEnvironment& environment)
{
    bool ok = false;
    // A missing variable, "abc" and "-5" all end as -1, meaning no setting; "0" is a valid one.
    const int seconds = environment.value(kMessageSecondsVariable).toInt(&ok);
    return ok && seconds >= 0 ? seconds : -1;
}

bool needsOffscreenPlatform(const QProcessEnvironment& environment)
{
    // A variable set to nothing counts as unset; one filled variable is enough for false.
    return environment.value(QStringLiteral("DISPLAY")).isEmpty() &&
           environment.value(QStringLiteral("WAYLAND_DISPLAY")).isEmpty() &&
           environment.value(QStringLiteral("QT_QPA_PLATFORM")).isEmpty();
}

int messageSeconds(const QProcessEnvironment& environment, const QString& platformName)
{
    // The setting wins over the platform: 30 stays 30 even offscreen. Without it, "minimal" gives
    // 0 and "xcb" -1.
    if (const int setting = messageSecondsSetting(environment); setting >= 0)
        return setting;
    static const QStringList screenless{kOffscreenPlatform, QStringLiteral("minimal")};
    return screenless.contains(platformName) ? 0 : -1;
}

QString setupRefusedText()
{
    return QStringLiteral("The setup dialog cannot be shown in this run: nobody is there to answer it. Correct the "
                          "settings as this user with rxbook started without an invoice key (File, Setup); "
                          "\"rxbook --check-host\" shows what is wrong.");
}

} // namespace unattendedrun
