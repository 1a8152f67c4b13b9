#include "widgets/HostListBoxes.h"

#include <QComboBox>
#include <QSignalBlocker>

void ComboBoxList::clear()
{
    m_box->clear();
    if (m_box->isEditable())
        m_box->setEditText(QString());
}

void ComboBoxList::addItem(const QString& text)
{
    // a plain QComboBox selects its first item by itself; the lists select only what they mean to
    const int selected = m_box->currentIndex() < 0 ? -1 : m_box->currentIndex();
    m_box->addItem(text);
    if (selected < 0)
        m_box->setCurrentIndex(-1);
}

int ComboBoxList::count() const
{
    return m_box->count();
}

int ComboBoxList::currentIndex() const
{
    return m_box->currentIndex();
}

void ComboBoxList::setCurrentIndex(int index)
{
    m_box->setCurrentIndex(index);
}

QString ComboBoxList::text() const
{
    return m_box->currentText();
}

void ComboBoxList::setText(const QString& text)
{
    if (m_box->isEditable())
        m_box->setEditText(text);
    else
        m_box->setCurrentIndex(m_box->findText(text, Qt::MatchExactly));
}

void loadSystemNames(QComboBox* SysNames, const QString& cursys)
{
    const QSignalBlocker blocker(SysNames);
    ComboBoxList list(SysNames);
    loadSystemNames(list, cursys);
}

void loadLibraryNames(QComboBox* LibNames, const QString& curlib, Dialogs* dialogs)
{
    const QSignalBlocker blocker(LibNames);
    ComboBoxList list(LibNames);
    loadLibraryNames(list, curlib, dialogs);
}

void populateLibraryList(QComboBox* LibNames, const QString& curlib, Dialogs* dialogs)
{
    const QSignalBlocker blocker(LibNames);
    ComboBoxList list(LibNames);
    populateLibraryList(list, curlib, dialogs);
}
