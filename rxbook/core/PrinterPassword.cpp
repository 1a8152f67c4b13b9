#include "rxbook/core/PrinterPassword.h"

#include "shared/core/HostConnection.h"
#include "shared/core/IniFile.h"
#include "shared/core/Password.h"
#include "shared/core/Settings.h"

int oldFormOffset(const IniFile& ini)
{
    constexpr int kLargestOffset = 0xFFFF;
    const int offset = ini.readInteger(kEncryptSection, kOldFormOffsetKey, kOldFormOffset);
    return offset >= 0 && offset <= kLargestOffset ? offset : kOldFormOffset;
}

QString readPrinterPassword(IniFile& ini)
{
    // An old form not yet confirmed by a sign-on is converted afresh, so that a corrected offset takes effect.
    // The current form follows, so that it holds the conversion a sign-on then confirms.
    if (const QString kept = ini.readString(kTransferSection, kOldPasswordKey, QString()); !kept.isEmpty()) {
        const QString password = decryptOldFormPassword(kept, static_cast<char16_t>(oldFormOffset(ini)));
        if (const QString current = encryptPassword(password);
            ini.readString(kTransferSection, kPasswordKey, QString()) != current)
            ini.writeString(kTransferSection, kPasswordKey, current);
        return password;
    }
    if (ini.readBool(kEncryptSection, kVersion2Key, false))
        return decryptPassword(ini.readString(kTransferSection, kPasswordKey, QString()));
    // The old form is converted at once, even when the connection that needs it fails later, and kept.
    const QString old = ini.readString(kTransferSection, kPasswordKey, QString());
    const QString password = decryptOldFormPassword(old, static_cast<char16_t>(oldFormOffset(ini)));
    ini.writeString(kTransferSection, kPasswordKey, encryptPassword(password));
    if (!old.isEmpty())
        ini.writeString(kTransferSection, kOldPasswordKey, old);
    ini.writeBool(kEncryptSection, kVersion2Key, true);
    return password;
}

HostConnection readPrinterConnection(IniFile& ini)
{
    HostConnection connection = HostConnection::read(ini, ini.path());
    connection.password = readPrinterPassword(ini);
    return connection;
}
