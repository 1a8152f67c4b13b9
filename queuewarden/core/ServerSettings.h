#pragma once

#include <QString>

// The server's settings about requests and the queues' text, in section "Server" (kServerSection) of its
// settings file. Read afresh where each is needed, so that a changed file counts from the next request on;
// read() applies the defaults and the handling of bad values, so that no caller spells a key or a default.
// The warm office reads its own keys of the same section (WarmOffice::readSettings).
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

    static ServerSettings read(const QString& settingsPath);
};
