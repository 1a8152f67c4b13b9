#include "queuewarden/SignalCloser.h"

#include "queuewarden/core/QueueServer.h"
#include "queuewarden/ui/ServerWindow.h"

#include <QApplication>
#include <QThread>
#include <QWidget>

namespace {
// How often a pending close looks again for open dialogs and nested waits.
constexpr int kCloseCheckMs = 50;
} // namespace

SignalCloser::SignalCloser(QString logPath, QObject* parent) : QObject(parent), m_logPath(std::move(logPath))
{
    m_closer.setInterval(kCloseCheckMs);
    connect(&m_closer, &QTimer::timeout, this, &SignalCloser::closeWhenIdle);
    connect(&m_signals, &ProcessSignals::received, this, &SignalCloser::onSignal);
}

void SignalCloser::watch(ServerWindow* window)
{
    m_window = window;
    connect(window, &ServerWindow::endRequested, this,
            [this] { ProcessSignals::endAtTheLatestIn(QueueServer::kEndSeconds, m_logPath); });
}

void SignalCloser::onSignal(int signo)
{
    if (m_window) {
        m_window->appendLog(QStringLiteral("Signal %1 received: ending the server").arg(signo));
        m_window->server().beginEnd();
    }
    ProcessSignals::endAtTheLatestIn(QueueServer::kEndSeconds, m_logPath);
    m_closeRequested = true;
    m_closer.start();
}

void SignalCloser::closeWhenIdle()
{
    // A dialog or box waits for a person nobody may be watching: it is closed as if cancelled.
    if (QWidget* modal = QApplication::activeModalWidget()) {
        modal->close();
        return;
    }
    if (!m_window || QThread::currentThread()->loopLevel() > 1)
        return;
    m_closer.stop();
    m_window->close();
}
