#pragma once

#include <QString>

// The server's settings about requests, the queues' text and the warm office, in section "Server"
// (kServerSection) of its settings file. Read once when a request is taken and used for the whole request, so
// that a changed file counts from the next request on; read() applies the defaults and the handling of bad
// values, so that no caller spells a key or a default.
struct ServerSettings
{
    // 1: a program that ends with any exit code other than 0 is answered "Process Error". Off by default, since
    // a request has always counted as done once its program ended by itself, whatever its code.
    static constexpr const char* kNonZeroExitIsErrorKey = "NonZeroExitIsError";
    static constexpr bool kNonZeroExitIsErrorDefault = false;
    // Seconds a requested program may run before it is ended; 0: no limit.
    static constexpr const char* kRequestTimeoutSecondsKey = "RequestTimeoutSeconds";
    static constexpr int kRequestTimeoutSecondsDefault = 900;
    // Seconds a message box of a program the service (nobody at the screen) started stays open before it
    // closes itself; given to the program as RXBOOK_MESSAGE_SECONDS. The window's server leaves its programs'
    // boxes as they are.
    static constexpr const char* kServiceMessageSecondsKey = "ServiceMessageSeconds";
    static constexpr int kServiceMessageSecondsDefault = 10;
    // The host code page (CCSID) of the queues' text; StringConverter::kDefaultCodePage (37) when it is not set.
    static constexpr const char* kHostCcsidKey = "HostCCSID";

    // SenderAllowList::kKey as written (SenderAllowList::fromSetting reads it).
    QString allowedSenders;
    // ProgramAllowList::kKey as written (ProgramAllowList::fromSetting reads it).
    QString allowedPrograms;
    // An unreadable or negative value is the default; 0 is no limit, as older installations had.
    int requestTimeoutSeconds = kRequestTimeoutSecondsDefault;
    // Zero, negative or unreadable values are the default.
    int serviceMessageSeconds = kServiceMessageSecondsDefault;
    // Only "1" turns it on.
    bool nonZeroExitIsError = kNonZeroExitIsErrorDefault;
    // Trimmed, as written; empty when not set. Whether the workstation can convert it is found when the
    // queues take it, and said in the log then.
    QString hostCcsid;

    // The office kept warm for the programs (WarmOffice).
    static constexpr const char* kKeepOfficeWarmKey = "KeepOfficeWarm"; // 1 (default) or 0
    static constexpr const char* kOfficeRecycleWorkbooksKey = "OfficeRecycleWorkbooks";
    static constexpr const char* kOfficeRecycleMegabytesKey = "OfficeRecycleMB";
    static constexpr int kOfficeRecycleWorkbooksDefault = 500;
    static constexpr int kOfficeRecycleMegabytesDefault = 1024;
    struct Office
    {
        // Only 0 turns it off; an unreadable value is the default.
        bool keepWarm = true;
        // After this many workbooks, or once it uses this many megabytes, the office is started again before
        // the next request; 0: never for this reason. Unreadable or negative values are the defaults.
        int recycleWorkbooks = kOfficeRecycleWorkbooksDefault;
        int recycleMegabytes = kOfficeRecycleMegabytesDefault;
    };
    Office office;

    static ServerSettings read(const QString& settingsPath);
};
