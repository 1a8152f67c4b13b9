#pragma once

#include "core/Dialogs.h"

class QWidget;

// Dialogs shown as modal QMessageBoxes over a parent window.
class MessageBoxes : public Dialogs
{
public:
    explicit MessageBoxes(QWidget* parent = nullptr) : m_parent(parent) {}

    void showMessage(const QString& text) override;
    void showError(const QString& text) override;
    bool askYesNo(const QString& text) override;

private:
    QWidget* m_parent;
};
