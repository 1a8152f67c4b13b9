#pragma once

#include "shared/core/Settings.h"

#include <QString>
#include <QStringList>

// The host user profiles whose requests the server runs. The site names the profiles it trusts (the host job
// that sends requests runs under whatever profile its site chose); each entry carries its sender's profile (the
// queues save sender information), and the host itself refuses the pair to every other profile (the server
// gives the listed ones their authorities). An empty setting allows anyone, as installations before the
// setting did, and the pair is open to every host user.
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
