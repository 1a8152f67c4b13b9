#pragma once

#include "shared/core/Settings.h"

#include <QString>
#include <QStringList>

// The host user profiles whose requests the server runs. The request queue is writable by every host user
// (the host job that sends requests runs under whatever profile its site chose), so the site names the
// profiles it trusts; each entry carries its sender's profile (the queues save sender information). An empty
// setting allows anyone, as installations before the setting did.
class SenderAllowList
{
public:
    // Section "Server" of the server's settings file; profiles separated by "," or ";", without case.
    static constexpr const char* kSection = kServerSection;
    static constexpr const char* kKey = "AllowedSenders";

    static SenderAllowList fromSetting(const QString& value);

    bool allowsAnyone() const { return m_profiles.isEmpty(); }
    // sender: the profile the queue gave with the entry; empty when it gave none, which only an empty list allows.
    bool allows(const QString& sender) const;
    // The profiles, in capitals, for the log.
    QStringList profiles() const { return m_profiles; }

private:
    QStringList m_profiles;
};
