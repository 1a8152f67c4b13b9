#include "queuewarden/core/ServerSettings.h"

#include "queuewarden/core/ProgramAllowList.h"
#include "shared/core/IniFile.h"
#include "shared/core/SenderAllowList.h"
#include "shared/core/Settings.h"

ServerSettings ServerSettings::read(const QString& settingsPath)
{
    const IniFile ini(settingsPath);
    const QString section = QLatin1String(kServerSection);
    const auto text = [&](const char* key) { return ini.readString(section, QLatin1String(key), QString()); };
    ServerSettings settings;
    settings.allowedSenders = text(SenderAllowList::kKey);
    settings.allowedPrograms = text(ProgramAllowList::kKey);
    bool valid = false;
    const int timeout = text(kRequestTimeoutSecondsKey).trimmed().toInt(&valid);
    settings.requestTimeoutSeconds = valid && timeout >= 0 ? timeout : kRequestTimeoutSecondsDefault;
    const int seconds =
        ini.readInteger(section, QLatin1String(kServiceMessageSecondsKey), kServiceMessageSecondsDefault);
    settings.serviceMessageSeconds = seconds > 0 ? seconds : kServiceMessageSecondsDefault;
    settings.nonZeroExitIsError = text(kNonZeroExitIsErrorKey).trimmed() == QLatin1String("1");
    settings.hostCcsid = text(kHostCcsidKey).trimmed();
    settings.office.keepWarm = ini.readInteger(section, QLatin1String(kKeepOfficeWarmKey), 1) != 0;
    // 0 turns that reason off.
    const int workbooks =
        ini.readInteger(section, QLatin1String(kOfficeRecycleWorkbooksKey), kOfficeRecycleWorkbooksDefault);
    settings.office.recycleWorkbooks = workbooks >= 0 ? workbooks : kOfficeRecycleWorkbooksDefault;
    const int megabytes =
        ini.readInteger(section, QLatin1String(kOfficeRecycleMegabytesKey), kOfficeRecycleMegabytesDefault);
    settings.office.recycleMegabytes = megabytes >= 0 ? megabytes : kOfficeRecycleMegabytesDefault;
    return settings;
}
