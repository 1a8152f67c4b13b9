#pragma once

#include "rxbook/core/WorkbookFiller.h"

// The cell references of a drug's workbook, some with the blanks, commas, dashes and leading zeros a typed
// reference may carry between column and row; the filling and office tests share them.
inline WorkbookDefinition standardDefinition()
{
    WorkbookDefinition d;
    d.BBCSNM = QStringLiteral("B 4");
    d.BBFEDN = QStringLiteral("B,5");
    d.BBINV = QStringLiteral("F 4");
    d.BBDATE = QStringLiteral("F-  5");
    d.BBTQTY = QStringLiteral("B 8");
    d.BBDLBS = QStringLiteral("B 9");
    d.BBDRUG = QStringLiteral("B 10");
    d.BBGRAM = QStringLiteral("B,011");
    d.BBVFDDT = QStringLiteral("F 8");
    d.BBDLBS2 = QStringLiteral("F 9");
    d.BBDRUG2 = QStringLiteral("F 10");
    d.BBGRAM2 = QStringLiteral("F 11");
    d.BBMANF = QStringLiteral("B 13");
    return d;
}
