#pragma once

#include "shared/host/HostLists.h"

class QComboBox;

// The setup dialogs' drop-down lists as the host layer's list functions (shared/host/HostLists) see them.
class ComboBoxList : public HostListBox
{
public:
    explicit ComboBoxList(QComboBox* box) : m_box(box) {}

    void clear() override;
    void addItem(const QString& text) override;
    int count() const override;
    int currentIndex() const override;
    void setCurrentIndex(int index) override;
    // An editable box shows any text; a plain one selects the item of that text (none when it has none).
    QString text() const override;
    void setText(const QString& text) override;

private:
    QComboBox* m_box;
};

// The list functions over a QComboBox (see host/HostLists.h). Signals of the box are blocked while it is filled, so
// that filling is not taken for the user's choice.
void loadSystemNames(QComboBox* systems, const QString& current, const TransportSecurity& security);
void loadLibraryNames(QComboBox* libraries, const QString& current, Dialogs* dialogs);
void populateLibraryList(QComboBox* libraries, const QString& current, Dialogs* dialogs);
