#pragma once

#include <QString>

// What the text of a failed sign-on (an ODBC driver's connect error with its SQLSTATE, an FTP server's reply)
// says happened. One place decides it for every part of both programs, since the answer decides whether the
// same password may ever be sent again: every refused sign-on counts towards disabling the host user profile
// (the host's QMAXSIGN), while a host that was not reached may be tried again.
//
// Known texts: the IBM i Access ODBC driver's (CWBSY0001-0003 and CWBSY0011 with SQLSTATE 28000 for a
// refused sign-on, CWBCO1003/CWBCO1049 and HYT00 for a host not reached, CWBCO1050 for a certificate
// the workstation does not trust), the host's own messages (CPF22E2-CPF22E4), PostgreSQL's through psqlODBC
// (the test host) and the FTP server's 530. A connect failure whose text is none of these is taken for a
// refusal: sending the password again on a guess could disable the profile.
struct SignonFailure
{
    enum class Kind {
        WrongPassword,   // the password is not the profile's (or a refusal the text does not explain)
        PasswordExpired, // the password expired: it must be changed on the host
        ProfileDisabled, // the profile is *DISABLED: only an administrator enables it again
        UnknownUser,     // no such user profile
        HostAway,        // the host was not reached, or did not answer in time: nothing was refused
        Certificate,     // TLS: the host's certificate is not trusted; nothing was signed on
        Configuration    // the workstation's own setup (no driver, no data source): nothing reached the host
    };

    // The kind of a failed connect's text (the driver's message, which carries "SQLSTATE xxxxx" where the
    // layer's texts put it, or an FTP reply).
    static Kind classify(const QString& text);
    // Whether the host refused the sign-on: the same user and password must not be sent again.
    static bool isRefusal(Kind kind);
    // A short name for records and logs ("wrong password", "profile disabled", ...).
    static QString kindName(Kind kind);
    static Kind kindFromName(const QString& name);
    // What the person or the administrator does about a refusal of user on host.
    static QString advice(Kind kind, const QString& host, const QString& user);
};
