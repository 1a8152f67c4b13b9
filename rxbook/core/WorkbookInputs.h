#pragma once

#include "rxbook/core/WorkbookFiller.h"

#include <QString>

class InvoiceData;
class MemTable;

// What the cell filling needs, taken from the rows that are current while a workbook is produced: the
// definition row, the header's first row, the detail line being printed and its drug row.
namespace WorkbookInputs {

// The thirteen stored references of the current definition row; a column the table lacks stays unset.
WorkbookDefinition definition(const MemTable& definitions);

// Header, line and drug values as read (texts with their trailing blanks), with the second-drug values.
WorkbookValues values(InvoiceData& data, const SecondDrug& secondDrug);

// The host's VFDEXPIREDT and LOCNAME procedures of `library`, called on the connection named
// `connectionName`. Each throws UserError when the call fails.
WorkbookLookups hostLookups(const QString& connectionName, const QString& library);

// Declared sizes of LOCNAME's C4RESULT and VFDEXPIREDT's VFDLIC.
constexpr int kLocationNameLength = 256;
constexpr int kLicenceLength = 15;

} // namespace WorkbookInputs
