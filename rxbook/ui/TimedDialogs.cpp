/*
 * Sends each message down one path: the text goes to standard error first, then a modal box opens
 * that answers itself if its time runs out.
 */
#include "rxbook/ui/TimedDialogs.h"

#include "rxbook/core/UnattendedRun.h"

#include <QApplication>
#include <QMessageBox>
#include <QProcessEnvironment>
#include <QTimer>

#include <cstdio>

int TimedDialogs::secondsFromEnvironment()
{
    return unattendedrun::messageSecondsSetting(QProcessEnvironment::systemEnvironment());
}

int TimedDialogs::show(int icon, const QString& text, bool question)
{
    // One line per box, whatever the text holds, so that a reader of the stream can take it line by line.
    QString line = text;
    line.replace(QLatin1Char('\n'), QLatin1String(" | "));
    std::fprintf(stderr, "%s%s\n", qPrintable(unattendedrun::kMessagePrefix), qPrintable(line));
    // Flushed before exec() blocks, so a reader of the stream has the text while the box is still
    // open.
    std::fflush(stderr);
    QMessageBox box(static_cast<QMessageBox::Icon>(icon), QApplication::applicationName(), text,
                    question ? QMessageBox::Yes | QMessageBox::No : QMessageBox::Ok, m_parent);
    // The box is the timer's context object, so an earlier answer destroys it and cancels the
    // pending call. With 0 seconds it closes once exec() runs its event loop.
    if (m_seconds >= 0)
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
