#pragma once

#include "shared/core/Dialogs.h"

#include <QStringList>

#include <functional>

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

    bool openSetup() override
    {
        ++setups;
        return setupAnswer ? setupAnswer() : false;
    }

    QStringList messages;
    QList<bool> answers;
    int setups = 0;
    // What the setup dialog does and answers (not confirmed when unset).
    std::function<bool()> setupAnswer;
};
