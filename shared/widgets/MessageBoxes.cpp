/*
 * Asks or tells through modal boxes titled with the application's name; each call blocks until the
 * user answers, and only the Yes button makes askYesNo return true.
 */
#include "shared/widgets/MessageBoxes.h"

#include <QApplication>
#include <QMessageBox>

void MessageBoxes::showMessage(const QString& text)
{
    QMessageBox::information(m_parent, QApplication::applicationName(), text);
}

void MessageBoxes::showError(const QString& text)
{
    QMessageBox::critical(m_parent, QApplication::applicationName(), text);
}

bool MessageBoxes::askYesNo(const QString& text)
{
    return QMessageBox::question(m_parent, QApplication::applicationName(), text, QMessageBox::Yes | QMessageBox::No) ==
           QMessageBox::Yes;
}
