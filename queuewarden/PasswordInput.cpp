#include "queuewarden/PasswordInput.h"

#include <cstdio>
#include <string>
#include <termios.h>
#include <unistd.h>

namespace {

// Echo off for as long as it lives, back as it was at its end (also after an error).
class EchoOff
{
public:
    EchoOff()
    {
        m_saved = ::tcgetattr(STDIN_FILENO, &m_old) == 0;
        if (!m_saved)
            return;
        termios quiet = m_old;
        quiet.c_lflag &= ~tcflag_t(ECHO);
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    }
    ~EchoOff()
    {
        if (m_saved)
            ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &m_old);
    }
    EchoOff(const EchoOff&) = delete;
    EchoOff& operator=(const EchoOff&) = delete;

private:
    termios m_old{};
    bool m_saved = false;
};

std::string firstLine()
{
    std::string line;
    for (int c = std::getchar(); c != EOF && c != '\n'; c = std::getchar())
        line.push_back(static_cast<char>(c));
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return line;
}

} // namespace

QString readSetupPassword(const QString& prompt)
{
    if (!::isatty(STDIN_FILENO))
        return QString::fromLocal8Bit(firstLine());
    std::fprintf(stderr, "%s", prompt.toLocal8Bit().constData());
    std::fflush(stderr);
    std::string line;
    {
        const EchoOff quiet;
        line = firstLine();
    }
    std::fprintf(stderr, "\n");
    return QString::fromLocal8Bit(line);
}
