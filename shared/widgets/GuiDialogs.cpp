/*
 * Shows each text in a modal message box over m_parent, titled with the application's name, and
 * returns to the caller only once the user has closed it.
 */
#include "GuiDialogs.h"

#include <QApplication>
#include <QMessageBox>

void GuiDialogs::showMessage(const QString& text)
{
    QMessageBox::information(m_parent, QApplication::applicationName(), text);
}

void GuiDialogs::showError(const QString& text)
{
    QMessageBox::critical(m_parent, QApplication::applicationName(), text);
}

bool GuiDialogs::askYesNo(const QString& text)
{
    return QMessageBox::question(m_parent, QApplication::applicationName(), text,
                                 QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
}
