#pragma once

#include "shared/core/Dialogs.h"

#include <memory>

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

// The dialogs a window reports through: the ones it was given (tests give recording ones), otherwise message
// boxes of its own over the window, made when first needed.
class WindowDialogs
{
public:
    explicit WindowDialogs(QWidget* window, Dialogs* given = nullptr) : m_window(window), m_given(given) {}

    void setGiven(Dialogs* given) { m_given = given; }
    Dialogs& operator*() { return *get(); }
    Dialogs* operator->() { return get(); }
    Dialogs* get()
    {
        if (!m_given) {
            m_own = std::make_unique<MessageBoxes>(m_window);
            m_given = m_own.get();
        }
        return m_given;
    }

private:
    QWidget* m_window;
    Dialogs* m_given;
    std::unique_ptr<Dialogs> m_own;
};
