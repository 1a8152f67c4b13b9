#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

// The workstation's record of sign-ons a host refused, kept for the user in one file that every program of
// the user reads (rxbook, the server, an rxbook the server starts, --check-host): a refused password is sent
// once, never again by any of them, until the stored user or password changes. Each refused sign-on counts
// towards disabling the host user profile (the host's QMAXSIGN, commonly 3), so a second try on its own could
// lock the clerk out everywhere.
//
// The record holds no password: per host and user a salted, iterated SHA-256 digest of host, user and password,
// with what the host said. A lookup with another password for the same host and user drops that host's and
// user's record: the stored password changed. Host and user compare without case (IBM i names have none); the
// password exactly. The file is owner-only and written atomically under a lock; a record that cannot be read
// or written is reported on standard error and never stops a program (it then knows no refusal).
class SignonRefusals
{
public:
    struct Refusal
    {
        QString host;
        QString user;
        QString kind; // SignonFailure::kindName
        QString text; // what the host (or its driver) said
        QDateTime when;
    };

    // The record in the user's state folder.
    static QString defaultPath();
    explicit SignonRefusals(QString path = defaultPath());

    // The refusal recorded for exactly this host, user and password; none when there is none (a record of
    // another password for host and user is dropped).
    std::optional<Refusal> find(const QString& host, const QString& user, const QString& password) const;
    // Records that host refused user with password (replacing what was recorded for host and user).
    void record(const QString& host, const QString& user, const QString& password, const QString& kind,
                const QString& text) const;
    // Drops what is recorded for host and user (an administrator's explicit "try again").
    void forget(const QString& host, const QString& user) const;
    // Drops what is recorded for host and user when it says the profile is disabled: a person stored the sign-on
    // again, which after an administrator enabled the profile is the one way to send the very same password once
    // more. A wrong or expired password stays refused until it changes.
    void forgetDisabled(const QString& host, const QString& user) const;

    // The text of a sign-on not sent because of refusal, with what to do.
    static QString notSentText(const Refusal& refusal);

private:
    void drop(const QString& host, const QString& user, const QString& onlyKind) const;

    QString m_path;
};
