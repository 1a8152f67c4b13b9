#pragma once

#include <QString>

// What both programs send to the host as command lines over FTP, and the rule for the host user that goes
// into them.

// The company of a data library is its third character (CO8DATA -> 8); empty for shorter names.
QString companyOf(const QString& dataLibrary);

// "RCMD UASETLIBL COMPANY(<company>)": sets the host job's library list for the data library's company.
QString libraryListLine(const QString& dataLibrary);

// The user name goes into a host command line, so only a valid host user profile name may pass:
// 1 to 10 of A-Z a-z 0-9 $ # @ _, not starting with a digit.
bool isValidHostUserName(const QString& user);
