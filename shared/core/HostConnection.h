#pragma once

#include "shared/core/TransportSecurity.h"

#include <QList>
#include <QString>

class IniFile;

// The host connection of both programs' settings files, section "Transfer": Host, DataLib, User, the encoded
// password PWD and the TLS keys (TransportSecurity). Read in one piece, at one moment, and handed on as a value
// to whatever connects: the database, the data queues, the FTP jobs.
//
// Unset keys read as empty (TLS as off). Whether Host, DataLib and User are names the host takes is checked
// where they are used (shared/host/HostNames.h); what the file alone tells is listed by problems().
struct HostConnection
{
    QString host;
    QString library;
    QString user;
    QString password; // as typed: PWD decoded (the current form)
    TransportSecurity security{};
    // The file it was read from, named in every problem.
    QString settingsPath{};
    // Why PWD could not be read; empty when it could.
    QString passwordProblem{};

    // What keeps the connection from being used: the key it is about and a text that names the key, its
    // section, the file and what to do.
    struct Problem
    {
        QString key;
        QString text;
    };

    // The values of `ini`, the file at `settingsPath`. A TLS setting that cannot be used comes back as a
    // security that refuses every connection (TransportSecurity::problem), never as off; nothing here throws.
    static HostConnection read(const IniFile& ini, const QString& settingsPath);
    // The same from the file; a file that cannot be read refuses every connection too.
    static HostConnection read(const QString& settingsPath);

    // Writes Host, DataLib, User and PWD (the current form, with its marker): what a setup dialog changes.
    void writeSignon(IniFile& ini) const;
    // Writes those and the TLS keys.
    void write(IniFile& ini) const;

    // In this order: a missing Host, DataLib or User, an unreadable or missing PWD, an unusable TLS setting.
    // `whatToDo` ends each text ("enter it in File, Setup"); the TLS problem says itself what to do.
    QList<Problem> problems(const QString& whatToDo) const;
};
