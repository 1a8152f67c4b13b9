#pragma once

#include "shared/core/Dialogs.h"

#include <functional>

// What the printer's logic asks of the user: the window's message boxes (or the dialogs a test gives), and the
// window's setup dialog for settings the user must correct.
class PrinterDialogs : public Dialogs
{
public:
    PrinterDialogs(std::function<Dialogs*()> boxes, std::function<bool()> setup)
        : m_boxes(std::move(boxes)), m_setup(std::move(setup))
    {
    }

    void showMessage(const QString& text) override { m_boxes()->showMessage(text); }
    void showError(const QString& text) override { m_boxes()->showError(text); }
    bool askYesNo(const QString& text) override { return m_boxes()->askYesNo(text); }
    bool openSetup() override { return m_setup(); }

private:
    std::function<Dialogs*()> m_boxes;
    std::function<bool()> m_setup;
};
