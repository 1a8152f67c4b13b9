/*
 * Loads the printer's settings from the transfer section of the settings file and writes back
 * those that the setup and the cleanup change. Reading does not stop at a bad value: a fallback is
 * used and a text for the user is added to the problems list, so the caller gets usable settings
 * together with what to correct. The key constants are shared by reading and writing, which keeps
 * both on the same entries.
 */
#include "rxbook/core/PrinterSettings.h"

#include "shared/core/IniFile.h"
#include "shared/core/Settings.h"

#include <QDir>

namespace {

const QString kPrinterKey = QStringLiteral("Printer");
const QString kDebugKey = QStringLiteral("Debug");
const QString kTransferModeKey = QStringLiteral("TransMode");
const QString kDatabaseTimeoutKey = QStringLiteral("DatabaseTimeout");
const QString kCleanupDateKey = QStringLiteral("CleanupDate");

// Reads `key` of section "Transfer" as a whole number above 0; the default (and a problem) otherwise. A missing or
// empty value is the default without a problem.
using Problems = QList<PrinterSettings::Problem>;

// The text must be a decimal number that fits an int: " 30 " gives 30, while "0", "-5", "1.5",
// "0x10" and "3000000000" each give the default and add a problem.
int positiveNumber(const IniFile& ini, const QString& path, const QString& key, int defaultValue, const QString& unit,
                   Problems& problems)
{
    const QString stored = ini.readString(kTransferSection, key, QString()).trimmed();
    if (stored.isEmpty())
        return defaultValue;
    bool ok = false;
    const int value = stored.toInt(&ok, 10);
    if (ok && value > 0)
        return value;
    // The message quotes the trimmed text as found, with the file's path and the value used
    // instead, so the user can find the line.
    problems.append({key, QStringLiteral("%1=%2 in section %3 of %4 is not a whole number of %5 above 0, so %6 is "
                                         "used. Correct it or remove the line.")
                              .arg(key, stored, kTransferSection, QDir::toNativeSeparators(path), unit)
                              .arg(defaultValue)});
    return defaultValue;
}

} // namespace

PrinterSettings PrinterSettings::read(const IniFile& ini, const QString& path)
{
    PrinterSettings settings;
    settings.printer = ini.readString(kTransferSection, kPrinterKey, kDefaultPrinter);
    settings.databaseTimeoutSeconds = positiveNumber(ini, path, kDatabaseTimeoutKey, kDefaultDatabaseTimeoutSeconds,
                                                     QStringLiteral("seconds"), settings.problems);
    settings.maxTemplateMegabytes =
        positiveNumber(ini, path, PrinterSettings::kMaxTemplateKey, kDefaultMaxTemplateMegabytes, QStringLiteral("MB"),
                       settings.problems);
    // Any whole number other than 0 is on, as File, Setup's "1" is.
    if (const QString debug = ini.readString(kTransferSection, kDebugKey, QString()).trimmed(); !debug.isEmpty()) {
        // "2" and "-1" turn it on and "0" turns it off; "yes" is off and adds a problem. An empty
        // or missing entry skips this block and keeps the member's initial value.
        bool ok = false;
        const int value = debug.toInt(&ok, 10);
        settings.debug = ok && value != 0;
        if (!ok)
            settings.problems.append(
                {kDebugKey, QStringLiteral("%1=%2 in section %3 of %4 is neither 1 (on) nor 0 (off), so it is off. "
                                           "Set \"View FTP log\" under File, Setup.")
                                .arg(kDebugKey, debug, kTransferSection, QDir::toNativeSeparators(path))});
    }
    // A null date stands for an entry that is not there.
    settings.cleanupDate = ini.readDate(kTransferSection, kCleanupDateKey, QDate());
    return settings;
}

// The path is passed on beside the file because the problem texts name it.
PrinterSettings PrinterSettings::readFor(const QString& programDir)
{
    const QString path = printerSettingsPath(programDir);
    return read(IniFile(path), path);
}

// Touches these three entries only; the timeout, the template limit and the cleanup date stay as
// they are. The transfer mode is written here but not loaded by read().
void PrinterSettings::writeSetup(IniFile& ini, const QString& printer, int transferMode, bool debug)
{
    ini.writeString(kTransferSection, kPrinterKey, printer);
    ini.writeInteger(kTransferSection, kTransferModeKey, transferMode);
    ini.writeBool(kTransferSection, kDebugKey, debug);
}

// Stores the date under the key from which read() takes cleanupDate.
void PrinterSettings::writeCleanupDate(IniFile& ini, const QDate& date)
{
    ini.writeDate(kTransferSection, kCleanupDateKey, date);
}
