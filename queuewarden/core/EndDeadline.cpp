#include "queuewarden/core/EndDeadline.h"

#include <algorithm>

std::chrono::milliseconds EndDeadline::share(int seconds, int reserveSeconds) const
{
    const qint64 left = began() ? m_by.remainingTime() - reserveSeconds * 1000 : qint64(seconds) * 1000;
    return std::chrono::milliseconds{std::clamp<qint64>(left, 0, qint64(seconds) * 1000)};
}

QString EndDeadline::stepText(const QString& what, const QElapsedTimer& step, bool done)
{
    const double seconds = double(step.elapsed()) / 1000.0;
    return done ? QStringLiteral("Ending: %1 after %2 s.").arg(what).arg(seconds, 0, 'f', 1)
                : QStringLiteral("Ending: %1 (gave up after %2 s).").arg(what).arg(seconds, 0, 'f', 1);
}
