#pragma once

#include "shared/core/UserError.h"

#include <QString>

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
//   TLS=offered   TLS wherever the host offers it; a host that offers none is used in clear, and that is logged
//   TLS=required  never signs on in clear: a host that offers no TLS is refused with a message
// When TLS is used, the host's certificate and its name are always verified: against TLSCAFile (a PEM file
// of the host's certificate authority) when set, otherwise against the system's store. A failed check is an
// error, never a reason to go on in clear.
struct TransportSecurity
{
    enum class Mode { Off, Offered, Required };

    static constexpr const char* kModeKey = "TLS";
    static constexpr const char* kCaFileKey = "TLSCAFile";

    Mode mode = Mode::Off;
    QString caFile; // absolute path; empty: the system's store

    bool used() const { return mode != Mode::Off; }

    // The settings' values in `section` ("Transfer" for the host; the update check reads its own section).
    // Throws TransportSecurityError naming the setting for a value other than off, offered or required (any case), and
    // for a TLSCAFile that cannot be read while TLS is used. A relative TLSCAFile counts from the settings file's
    // folder.
    static TransportSecurity read(const IniFile& ini, const QString& settingsPath);
    static TransportSecurity read(const IniFile& ini, const QString& settingsPath, const QString& section);

    // "off", "offered" or "required".
    static QString modeName(Mode mode);

    // What the host must offer, for messages of a required TLS that the host did not offer: names the setting.
    static QString requiredButNotOfferedAdvice();
};
