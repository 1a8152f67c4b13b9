#pragma once

#include "shared/core/Settings.h"
#include "shared/core/TlsHistory.h"
#include "shared/core/UserError.h"

#include <QString>

#include <optional>

class IniFile;

// A failure of TLS: a setting that cannot be used, a host that offers no TLS where it is required, a
// certificate that did not verify. The text says which, and what to do.
class TransportSecurityError : public UserError
{
public:
    using UserError::UserError;
};

// Whether the host connections (FTP and the database) are encrypted: keys "TLS" and "TLSCAFile" of section
// "Transfer", read by both programs.
//   TLS=off       clear, as installations before TLS (the default)
//   TLS=offered   TLS wherever the host offers it; a host that offers none is used in clear, and that is said on
//                 standard error and in the logs - until the host has once shown TLS for that service: from then
//                 on a session to it without TLS is refused as with required (tlshistory)
//   TLS=required  never signs on in clear: a host that offers no TLS is refused with a message
// When TLS is used, the host's certificate and its name are always verified: against the certificates of
// TLSCAFile alone (a PEM file of the host's certificate authority) when set, otherwise against the system's
// store. A failed check is an error, never a reason to go on in clear.
//
// A setting that cannot be used (a value other than the three, an unreadable TLSCAFile) is a value too: it
// carries the problem, and every connection made under it is refused with that text before anything is sent.
struct TransportSecurity
{
    enum class Mode { Off, Offered, Required };

    static constexpr const char* kModeKey = "TLS";
    static constexpr const char* kCaFileKey = "TLSCAFile";

    Mode mode = Mode::Off;
    QString caFile;     // absolute path; empty: the system's store
    QString problem;    // why the setting cannot be used; empty when it can
    QString problemKey; // the key the problem is about (kModeKey or kCaFileKey)
    // Set by forHost: the mode is required because the host showed TLS before under "offered".
    bool shownBefore = false;
    // The settings section it was read from, for messages that name the setting.
    QString section = kTransferSection;

    bool used() const { return mode != Mode::Off; }
    bool usable() const { return problem.isEmpty(); }
    // Throws TransportSecurityError with the problem when the setting cannot be used.
    void throwIfUnusable() const;

    // What a session to `host` for `service` must do: this setting, with "offered" raised to "required" (and
    // shownBefore set) when the host has shown TLS for the service before.
    TransportSecurity forHost(const QString& host, tlshistory::Service service) const;

    // The settings' values in `section` ("Transfer" for the host; the update check reads its own section).
    // Throws TransportSecurityError naming the setting for a value other than off, offered or required (any case), and
    // for a TLSCAFile that cannot be read while TLS is used. A relative TLSCAFile counts from the settings file's
    // folder; when that is the user's own copy of the settings and the file is not there, from the program's folder
    // and the installed folder, where the settings file it was copied from lies. The host connection's read
    // (HostConnection::read) turns the throw into a value that carries the problem and refuses every connection.
    static TransportSecurity read(const IniFile& ini, const QString& settingsPath);
    static TransportSecurity read(const IniFile& ini, const QString& settingsPath, const QString& section);
    // "off", "offered" or "required".
    static QString modeName(Mode mode);
    // The mode a setting's value names, in any case and with blanks around; an empty value is off. None for
    // any other value.
    static std::optional<Mode> modeNamed(const QString& value);

    // What the host must offer, for messages of a required TLS that the host did not offer: names the setting.
    QString requiredButNotOfferedAdvice() const;
};
