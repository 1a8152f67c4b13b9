#pragma once

#include <QString>

// The printer's own keys in section "Transfer" (kTransferSection) of its settings file, besides the host
// connection both programs share; File, Setup writes them.

// The printer the setup dialog shows and saves (the workbooks print on the default CUPS printer).
inline const QString kPrinterKey = QStringLiteral("Printer");
inline const QString kDefaultPrinter = QStringLiteral("*ALL");
// 1 ("View FTP log" in File, Setup): an unattended run leaves its window open, showing the invoice.
inline const QString kDebugKey = QStringLiteral("Debug");
// The transfer type the setup dialog saves.
inline const QString kTransferModeKey = QStringLiteral("TransMode");
