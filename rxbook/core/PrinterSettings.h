#pragma once

#include "shared/ftp/FtpSession.h"

#include <QDate>
#include <QList>
#include <QString>

class IniFile;

// The printer's own settings in section "Transfer" of its settings file, besides the host connection both
// programs share: read once per start-up (PrinterSettings::read) and passed down as this value, so that an edit
// made while a run goes on counts from the next start-up on. File, Setup writes the printer, the transfer type
// and "Debug" (writeSetup); the start-up writes the clean-up date (writeCleanupDate). The host connection
// (host, library, user, password, TLS) is a value of its own; it can join this one as a member.
struct PrinterSettings
{
    // The printer the setup dialog shows and saves when none is stored (the workbooks print on the default
    // CUPS printer).
    static inline const QString kDefaultPrinter = QStringLiteral("*ALL");
    // A login and a statement that do not end within "DatabaseTimeout" seconds fail.
    static constexpr int kDefaultDatabaseTimeoutSeconds = 120;
    // The largest template fetched ("MaxTemplateMB").
    static constexpr int kDefaultMaxTemplateMegabytes = FtpJob::kDefaultMaxFileMegabytes;
    // The key a message names when a template was too large.
    static inline const QString kMaxTemplateKey = QStringLiteral("MaxTemplateMB");

    // A value that cannot be used: its key and what to do. The default is in force instead.
    struct Problem
    {
        QString key;
        QString text;
    };

    QString printer = kDefaultPrinter; // "Printer"
    // "Debug" ("View FTP log" in File, Setup): the window shows the FTP conversation, and an unattended run
    // leaves its window open, showing the invoice.
    bool debug = false;
    int databaseTimeoutSeconds = kDefaultDatabaseTimeoutSeconds; // "DatabaseTimeout"
    int maxTemplateMegabytes = kDefaultMaxTemplateMegabytes;     // "MaxTemplateMB"
    // "CleanupDate": the day of the last daily removal of old workbooks; invalid when none is stored or it
    // does not read as a date.
    QDate cleanupDate;
    QList<Problem> problems;

    // The settings of `ini` (the file `path`, named in the problems' texts). A missing file or key gives the
    // default without a problem; a value that is not a whole number (DatabaseTimeout, MaxTemplateMB, Debug), or
    // zero or below where a size or time is meant, gives the default and a problem. Throws nothing a missing
    // file could cause.
    static PrinterSettings read(const IniFile& ini, const QString& path);
    // The same, from the printer's settings file of `programDir` (printerSettingsPath).
    static PrinterSettings readFor(const QString& programDir);

    // What File, Setup stores beside the host connection. Throws UserError when the file cannot be written.
    static void writeSetup(IniFile& ini, const QString& printer, int transferMode, bool debug);
    static void writeCleanupDate(IniFile& ini, const QDate& date);
};
