#pragma once

#include <QString>
#include <stdexcept>

// A failure that carries the text the user is shown (the host's message, an FTP reply, a file error).
class UserError : public std::runtime_error
{
public:
    explicit UserError(const QString& text) : std::runtime_error(text.toStdString()), m_text(text) {}

    const QString& text() const noexcept { return m_text; }

private:
    QString m_text;
};

// A data queue read that waited its whole time and found no entry. Nothing failed: the caller simply reads
// again. Told apart from other failures by its type, never by its text (the text names user, queue and host,
// any of which may hold the digits); the text still carries the return code 6017 for logs and messages.
class DataQueueTimeout : public UserError
{
public:
    using UserError::UserError;
};

// The host could not be reached at all (no answer, connection refused, a time-out): no sign-on was refused
// and nothing about the settings was found wrong, so the same call may succeed once the host is back.
class HostUnreachable : public UserError
{
public:
    using UserError::UserError;
};

// The host refused the sign-on (a wrong, expired or disabled password or profile), now or earlier with the same
// user and password (then nothing was sent). Never tried again on its own: each refused sign-on counts towards
// disabling the host user profile. The text says what the host said and what to do.
class SignonRefused : public UserError
{
public:
    using UserError::UserError;
};

// A sign-on not sent at all: the workstation's record says the host refused this user and password before.
class SignonRefusedBefore : public SignonRefused
{
public:
    using SignonRefused::SignonRefused;
};

// The text of any exception, for message boxes.
QString errorText(const std::exception& e);
