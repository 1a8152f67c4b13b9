/*
 * Turns a host connection into an FTP job that starts in its data library's folder, for example
 * /QSYS.LIB/CO8DATA.LIB for the library CO8DATA.
 */
#include "shared/ftp/HostFtpJob.h"

#include "shared/core/HostConnection.h"

QString hostLibraryFolder(const QString& library)
{
    return QStringLiteral("/QSYS.LIB/%1.LIB").arg(library);
}

FtpJob hostFtpJob(const HostConnection& connection)
{
    FtpJob job;
    job.host = connection.host;
    job.user = connection.user;
    job.password = connection.password;
    job.security = connection.security;
    job.directory = hostLibraryFolder(connection.library);
    return job;
}
