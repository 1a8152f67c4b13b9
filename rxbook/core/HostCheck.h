#pragma once

#include "rxbook/core/DefaultPrinter.h"

#include <QList>
#include <QString>

#include <functional>

// The administrator's check of a host before the printer runs against it: reads the printer's settings file and
// tries each thing the printer and the server need, one finding per check. Window-free; touches the host only
// with what it removes again (a data queue under a throw-away name, a template fetched into a temporary folder)
// and with the FTP library-list command every printer start sends. Every wait is bounded: the database login
// and each statement by the settings' DatabaseTimeout, FTP by the FTP client's own bounds, the printer query by
// kPrinterQuerySeconds.
namespace hostcheck {

constexpr int kPrinterQuerySeconds = defaultprinter::kQuerySeconds;
constexpr int kFtpPort = 21;

struct Finding
{
    QString check; // what was checked: "sign-on", "procedure LOCNAME", ...
    bool passed = false;
    QString detail; // "ok ..." when passed; otherwise what is wrong and what to do
    // "<check>: <detail>" as one line of the report.
    QString line() const;
};

// The folder in which LibreOffice keeps what all its users share (the extension cache).
inline const QString kOfficeSharedFolder = QStringLiteral("/var/spool/libreoffice");

struct Options
{
    int ftpPort = kFtpPort;
    QString officeSharedFolder = kOfficeSharedFolder;
    // The update check's settings (UPDATE.INI beside the program); empty: no update host to check.
    QString updateSettingsPath;
};

// A procedure parameter as the host's catalog describes it: mode, type and length of a character type.
struct Parameter
{
    QString mode; // IN, OUT, INOUT
    QString type; // INTEGER, CHARACTER, DATE, ...
    int length = 0;
    bool operator==(const Parameter&) const = default;
};

// "INOUT CHAR(28)", "IN INTEGER".
QString parameterText(const Parameter& parameter);
// The printer's procedures and the parameters it binds for them.
struct ProcedureShape
{
    QString name;
    QList<Parameter> parameters;
};
const QList<ProcedureShape>& expectedProcedures();
// Empty when the host's parameters are the expected ones (CHAR and CHARACTER are the same type), otherwise
// what differs, for the administrator.
QString parameterMismatch(const QList<Parameter>& expected, const QList<Parameter>& found);

// The tables the printer reads in its data library.
const QStringList& requiredTables();
// The host's SQL services the programs call; all of them need 7.3 with Db2 PTF group level 16, 7.4 with level 4,
// or 7.5.
const QStringList& requiredServices();

// Whether every user may read and enter everything below folder: one entry only its owner may read makes every
// other user's LibreOffice abort at its start. Names the first such entry and the command that repairs it.
Finding checkOfficeSharedFolder(const QString& folder);

// Runs every check with the settings file `iniPath`; `report` receives each finding as soon as it is known.
// Returns all findings. Never throws; the password never appears in a finding.
QList<Finding> run(const QString& iniPath, const std::function<void(const Finding&)>& report,
                   const Options& options = {});

// rxbook --check-host: the check with the settings file of `programDir`, one line per finding on standard
// output; 0 when every check passed, 1 otherwise.
int runForProgram(const QString& programDir);

} // namespace hostcheck
