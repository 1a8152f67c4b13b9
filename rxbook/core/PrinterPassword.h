#pragma once

#include <QString>

class IniFile;
struct HostConnection;

// The printer's password: "PWD" in the form the marker "Version2" names. An old-form value is converted and
// written back in the current form (with the marker) at once, and the old form itself is kept under
// kOldPasswordKey until a sign-on with the converted password has succeeded (confirmPasswordConversion):
// until then it is converted afresh at every read, with the offset of the setting kOldFormOffsetKey (section
// "Encrypt", default kOldFormOffset), so that a wrong offset never destroys the stored password.
QString readPrinterPassword(IniFile& ini);

// The key of section "Encrypt" with the old form's offset.
inline const QString kOldFormOffsetKey = QStringLiteral("OldFormOffset");

// The old form's offset of the settings (kOldFormOffset when unset or out of range).
int oldFormOffset(const IniFile& ini);

// The printer's host connection (HostConnection::read), its password read as readPrinterPassword reads it.
HostConnection readPrinterConnection(IniFile& ini);
