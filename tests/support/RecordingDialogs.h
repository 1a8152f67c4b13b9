#pragma once

#include "shared/core/Dialogs.h"

#include <QStringList>

// Records what the logic would have shown; answers questions from a preset list (default: No).
class RecordingDialogs : public Dialogs
{
public:
    void showMessage(const QString& text) override { messages << text; }
    void showError(const QString& text) override { messages << text; }
    bool askYesNo(const QString& text) override
    {
        messages << text;
        return answers.isEmpty() ? false : answers.takeFirst();
    }

    QStringList messages;
    QList<bool> answers;
};
