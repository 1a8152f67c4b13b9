#include "rxbook/ui/TimedDialogs.h"

#include <QApplication>
#include <QMessageBox>
#include <QTimer>

#include <cstdio>

int TimedDialogs::secondsFromEnvironment()
{
    bool ok = false;
    const int seconds = qEnvironmentVariable("RXBOOK_MESSAGE_SECONDS").toInt(&ok);
    return ok && seconds >= 0 ? seconds : -1;
}

int TimedDialogs::show(int icon, const QString& text, bool question)
{
    std::fprintf(stderr, "rxbook message: %s\n", qPrintable(text));
    std::fflush(stderr);
    QMessageBox box(static_cast<QMessageBox::Icon>(icon), QApplication::applicationName(), text,
                    question ? QMessageBox::Yes | QMessageBox::No : QMessageBox::Ok, m_parent);
    QTimer::singleShot(m_seconds * 1000, &box,
                       [&box, question] { box.done(question ? QMessageBox::No : QMessageBox::Ok); });
    return box.exec();
}

void TimedDialogs::showMessage(const QString& text)
{
    show(QMessageBox::Information, text, false);
}

void TimedDialogs::showError(const QString& text)
{
    show(QMessageBox::Critical, text, false);
}

bool TimedDialogs::askYesNo(const QString& text)
{
    return show(QMessageBox::Question, text, true) == QMessageBox::Yes;
}
