#pragma once

#include <QString>

// One entry of the request queue, as the host job writes it:
//   EXEC=(<program>)PARM=(<parameters>)
// The program ends at the first ")" of the whole entry and the parameters at the first ")" after the
// program's part is taken out, so neither can contain ")". The blanks after the parameters are dropped (a host
// program writes them from a fixed-length field, padded with blanks); nothing else is trimmed and no quotes
// are added.
struct RequestEntry
{
    bool hasExec = false; // false: the entry names no program ("EXEC=(" missing), nothing may run
    QString program;
    QString parameters;

    // The program, one blank, the parameters.
    QString commandLine() const { return program + QLatin1Char(' ') + parameters; }
};

RequestEntry parseRequestEntry(const QString& text);

// "QUIT" (capitals, no leading blank; trailing blanks are a fixed-length field's padding) stops the reading
// and gets no reply.
bool isQuitEntry(const QString& text);

// The entry for the server's log, on one line whatever it holds: "\\" for a backslash, \n, \r and \t as
// such, every other control character as \xNN, and the Unicode line and paragraph separators as \u2028
// and \u2029, so that an entry cannot make up log lines of its own.
QString entryForLog(const QString& text);
