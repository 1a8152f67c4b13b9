/*
 * Thin bridge between the setup dialog's combo boxes and the shared host-access unit. The current
 * host and library are that unit's globals SysName and LibName, so a value set here is seen by all
 * code that uses them. The list functions work on a HostListBox, which an adapter here provides
 * for a QComboBox.
 */
#include "SetupLists.h"

#include "common.h"

#include <QComboBox>

#include <mutex>

namespace {
// A drop-down list as the shared list functions see it.
class ComboListBox : public HostListBox
{
public:
    // The box is borrowed: the adapters below live on the stack for one list call and leave the
    // combo box to its dialog.
    explicit ComboListBox(QComboBox* box) : m_box(box) {}
    void clear() override { m_box->clear(); }
    void addItem(const QString& text) override { m_box->addItem(text); }
    int count() const override { return m_box->count(); }
    int currentIndex() const override { return m_box->currentIndex(); }
    void setCurrentIndex(int index) override { m_box->setCurrentIndex(index); }
    QString text() const override { return m_box->currentText(); }
    void setText(const QString& text) override
    {
        // An editable box takes any text, listed or not. A fixed list can only select an existing
        // entry, so a text it lacks leaves the selection unchanged.
        if (m_box->isEditable()) {
            m_box->setEditText(text);
            return;
        }
        const int index = m_box->findText(text);
        if (index >= 0)
            m_box->setCurrentIndex(index);
    }

private:
    QComboBox* m_box;
};
} // namespace

namespace SetupLists {
QString currentHost()
{
    return SysName;
}
void setCurrentHost(const QString& host)
{
    SysName = host;
}
QString currentLibrary()
{
    return LibName;
}
void setCurrentLibrary(const QString& library)
{
    LibName = library;
}

void loadSysNames(QComboBox* list, const QString& wanted)
{
    ComboListBox box(list);
    LoadSysNames(box, wanted);
}

void loadLibNames(QComboBox* list, const QString& wanted, Dialogs* dialogs)
{
    ComboListBox box(list);
    LoadLibNames(box, wanted, dialogs);
}

void signOn(const QString& user, const QString& password)
{
    cwbx::AS400System::setSignon(user, password);
}

void useHost(const QString& host)
{
    {
        // The lock covers the look at the shared system object and is released before
        // DefineHostSystem runs.
        std::lock_guard lock(hostObjectsMutex());
        if (as400created && as400 && as400->SystemName() == host)
            return;
    }
    DefineHostSystem(host);
}
} // namespace SetupLists
