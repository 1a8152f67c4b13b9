#pragma once

// The server's settings about requests, in its settings file beside the allow-list.
namespace requestsettings {
constexpr const char* kSection = "Server";
// 1: a program that ends with any exit code other than 0 is answered "Process Error". Off by default, since
// a request has always counted as done once its program ended by itself, whatever its code.
constexpr const char* kNonZeroExitIsErrorKey = "NonZeroExitIsError";
constexpr bool kNonZeroExitIsErrorDefault = false;
// Seconds a requested program may run before it is ended; 0: no limit.
constexpr const char* kRequestTimeoutSecondsKey = "RequestTimeoutSeconds";
constexpr int kRequestTimeoutSecondsDefault = 900;
// Seconds a message box of a program the service (nobody at the screen) started stays open before it closes
// itself; given to the program as RXBOOK_MESSAGE_SECONDS. The window's server leaves its programs' boxes as
// they are.
constexpr const char* kServiceMessageSecondsKey = "ServiceMessageSeconds";
constexpr int kServiceMessageSecondsDefault = 10;
} // namespace requestsettings
