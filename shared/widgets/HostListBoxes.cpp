/*
 * Adapts a QComboBox to the HostListBox interface, so that the host layer's functions fill it
 * without knowing the widget. The free functions block the box's signals, wrap it in a
 * ComboBoxList on the stack and hand that to the overload of the same name.
 */
#include "shared/widgets/HostListBoxes.h"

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
    // The item goes to the end, so a current index of 2 stays 2; only -1 has to be put back.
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

void loadSystemNames(QComboBox* systems, const QString& current, const TransportSecurity& security)
{
    // The blocker gives the box its earlier blocking state back on return.
    const QSignalBlocker blocker(systems);
    ComboBoxList list(systems);
    loadSystemNames(list, current, security);
}

void loadLibraryNames(QComboBox* libraries, const QString& current, Dialogs* dialogs)
{
    const QSignalBlocker blocker(libraries);
    ComboBoxList list(libraries);
    loadLibraryNames(list, current, dialogs);
}

void populateLibraryList(QComboBox* libraries, const QString& current, Dialogs* dialogs)
{
    const QSignalBlocker blocker(libraries);
    ComboBoxList list(libraries);
    populateLibraryList(list, current, dialogs);
}
