#pragma once

#include "rxbook/core/SpreadsheetEngine.h"
#include "shared/office/OfficeProcess.h"

#include <QString>

#include <memory>

struct LibreOfficeOptions
{
    // The pipe of a lent office (KeptOffice::kLentPipeVariable); empty: the engine starts its own. A lent office that
    // does not answer is given up for an office of the engine's own.
    QString borrowedPipe;
    // How long connecting to a lent office may take; it runs already, so this is short.
    int borrowSeconds = 10;
    // The office program (OfficeProcess::program() for the one the environment names). Tests point it
    // elsewhere to see a failed start.
    QString sofficePath = QString::fromLatin1(OfficeProcess::kInstalledProgram);
    // How long the office may take from its start until it accepts the connection.
    int startSeconds = 60;
    // How long one workbook may take from open to close; an office that takes longer is ended and started
    // again for the next workbook.
    int documentSeconds = 180;
    // prepare() also loads and closes a workbook of each format, so that the first real one loads as fast
    // as the next: for a clerk's session, where the office starts long before the first Print. An
    // unattended run prints at once and would only wait for it.
    bool warmFormats = false;
};

// What a cell of the first worksheet holds, read back for checks and tools.
struct CellContent
{
    enum class Type { Empty, Value, Text, Formula };
    Type type = Type::Empty;
    QString text;         // the cell's shown text
    double value = 0;     // its numeric value (0 for text)
    QString formatString; // the number format code, e.g. "MM/DD/YYYY"
    bool dateFormat = false;
};

// SpreadsheetEngine on LibreOffice Calc, driven through UNO over a private pipe. The engine uses a lent office
// when it is given one that answers; it only closes its workbooks there and never ends it. Otherwise it
// starts its own office (headless, with a private profile in a temporary folder) at prepare() or the first
// start(), keeps it for every workbook of the run and ends it when the engine is destroyed. An office of its
// own that died or hung is ended and started again by the next start(); a lent one is given up for one of its
// own. A program holds one engine: a second engine whose office would run at the same time refuses to start
// one.
class LibreOfficeEngine : public SpreadsheetEngine
{
public:
    explicit LibreOfficeEngine(LibreOfficeOptions options = {});
    ~LibreOfficeEngine() override;
    LibreOfficeEngine(const LibreOfficeEngine&) = delete;
    LibreOfficeEngine& operator=(const LibreOfficeEngine&) = delete;

    void prepare() override;
    void start() override;
    void open(const QString& path) override;
    void write(const QString& cellReference, const CellValue& value) override;
    void save() override;
    void printActiveSheet() override;
    void quit() override;

    // Beyond the printer's calls, for tools, benchmarks and checks on the open workbook.
    CellContent read(const QString& cellReference); // first worksheet
    QString activeSheetName();
    int sheetCount();
    // Makes the named sheet the active one (and the only selected one), as a saved copy will mark it.
    void setActiveSheet(const QString& name);
    // Stores a copy in the format that the file name's extension names (.xls, .xlsx, .ods); with a password,
    // encrypted with it (tests make password-protected templates so).
    void saveCopyAs(const QString& path, const QString& password = {});

    // The process id of the office of the engine's own (its process group leader), 0 when none runs.
    qint64 officeProcessId() const;
    // Whether the workbooks go to a lent office.
    bool usesBorrowedOffice() const;

private:
    struct Private;
    std::unique_ptr<Private> d;
};
