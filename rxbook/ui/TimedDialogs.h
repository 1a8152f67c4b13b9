#pragma once

#include "shared/core/Dialogs.h"

class QWidget;

// Message boxes whose text also goes to standard error ("rxbook message: ..."), and that close themselves after
// `seconds` (never with a negative value). Every unattended run uses them, so that whoever started it learns what
// happened; an interactive run uses them when RXBOOK_MESSAGE_SECONDS is set. A question closed this way counts
// as No.
class TimedDialogs : public Dialogs
{
public:
    explicit TimedDialogs(int seconds, QWidget* parent = nullptr) : m_seconds(seconds), m_parent(parent) {}

    void showMessage(const QString& text) override;
    void showError(const QString& text) override;
    bool askYesNo(const QString& text) override;

    // The seconds from RXBOOK_MESSAGE_SECONDS; -1 when it is not set (or not a number): boxes then wait.
    static int secondsFromEnvironment();

private:
    int show(int icon, const QString& text, bool question);

    int m_seconds;
    QWidget* m_parent;
};
