#pragma once

#include "shared/ftp/FtpSession.h"

#include <QString>

struct HostConnection;

// The folder of a library in the host's integrated file system as its FTP server names it:
// "/QSYS.LIB/<library>.LIB" (one directory, not a walk through it).
QString hostLibraryFolder(const QString& library);

// Every FTP job to the IBM i host: the host, user, password and TLS of `connection`, changed into its data
// library's folder, with FtpJob's bounds (port 21, the default largest file). The caller adds its command lines and
// the file to fetch. The names are used as given: the callers check them as IBM i names first.
FtpJob hostFtpJob(const HostConnection& connection);
