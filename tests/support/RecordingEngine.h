/*
 * Stands in for the spreadsheet program: it logs calls as text in order and can make a chosen one
 * throw UserError. Calls other than quit() go through step(), which logs before it compares with
 * failAt, so a refused call still shows in calls but leaves no entry in writes.
 */
#pragma once

#include "rxbook/core/SpreadsheetEngine.h"
#include "shared/core/UserError.h"

#include <QList>
#include <QPair>
#include <QStringList>

#include <algorithm>
#include <functional>

// Records the calls made of the spreadsheet program; fails the call named in failAt.
class RecordingEngine : public SpreadsheetEngine
{
public:
    void start() override { step(QStringLiteral("start")); }
    void open(const QString& path) override
    {
        step(QStringLiteral("open ") + path);
        if (onOpen)
            onOpen(path);
    }
    void write(const QString& ref, const CellValue& value) override
    {
        step(QStringLiteral("write ") + ref);
        writes.append({ref, value});
    }
    void save() override { step(QStringLiteral("save")); }
    void printActiveSheet() override { step(QStringLiteral("print")); }
    // Bypasses step(), so it cannot throw, whatever failAt says.
    void quit() override { calls << QStringLiteral("quit"); }

    QStringList calls;
    QList<QPair<QString, CellValue>> writes;
    QString failAt;                                  // e.g. "write F8", "save", "open /x.xls"
    std::function<void(const QString& path)> onOpen; // looks at the file as the office gets it

    // Returns the first value written to ref, not the last; without one, a default CellValue,
    // which wasWritten() tells apart.
    CellValue written(const QString& ref) const
    {
        for (const auto& w : writes)
            if (w.first == ref)
                return w.second;
        return {};
    }
    bool wasWritten(const QString& ref) const
    {
        return std::any_of(writes.cbegin(), writes.cend(), [&](const auto& w) { return w.first == ref; });
    }

private:
    void step(const QString& call)
    {
        calls << call;
        if (call == failAt)
            throw UserError(QStringLiteral("engine refused %1").arg(call));
    }
};
