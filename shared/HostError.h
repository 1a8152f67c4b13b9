#pragma once

#include <QString>
#include <stdexcept>

// A failure that carries the text the user is shown (the host's message, an FTP reply, a file error).
class HostError : public std::runtime_error
{
public:
    explicit HostError(const QString& text) : std::runtime_error(text.toStdString()), m_text(text) {}

    const QString& text() const noexcept { return m_text; }

private:
    QString m_text;
};

// The text of any exception, for message boxes.
QString errorText(const std::exception& e);
