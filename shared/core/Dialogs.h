#pragma once

#include <QString>

// Everything the logic asks of the user goes through this interface, so that logic runs without a
// window: the GUI implementation shows modal message boxes, tests use a recorder.
class Dialogs
{
public:
    virtual ~Dialogs() = default;

    // A message box with an OK button; returns when the user closed it.
    virtual void showMessage(const QString& text) = 0;
    // The standard error box; returns when the user closed it.
    virtual void showError(const QString& text) = 0;
    // A Yes/No question; true for Yes.
    virtual bool askYesNo(const QString& text) = 0;
    // The program's setup dialog, modal, for settings the user must correct; true when it was confirmed. A
    // program without one answers false.
    virtual bool openSetup() { return false; }
};
