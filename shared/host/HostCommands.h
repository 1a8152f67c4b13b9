#pragma once

#include <QString>

#include <optional>

// What both programs send to the host as command lines over FTP, and the rule for the host user that goes
// into them.

// The company of a data library is its third character (CO8DATA -> 8); empty for shorter names.
QString companyOf(const QString& dataLibrary);

// "RCMD UASETLIBL COMPANY(<company>)": sets the host job's library list for the data library's company.
QString libraryListLine(const QString& dataLibrary);

// "RCMD SETRXBOOK USER(<user>) PCPATH(<path>) VERSION(V2)", followed by " DQNAME(<dataQueue>)" when one is given:
// how a workstation is recorded on the host, by the printer with its program's path and by the server with *SAME
// (no `programPath`) and its queue ("<library>/<queue>"). A path is a CL quoted string - in apostrophes,
// an apostrophe in it doubled - since the command line takes a path with delimiters or special characters only
// so, and folds a bare value to capitals and ends it at a blank; the special value *SAME stays bare, quoted it
// would be a path. The user keeps its case.
QString setRxbookLine(const QString& user, const std::optional<QString>& programPath,
                      const QString& dataQueue = QString());

// The user name goes into a host command line, so only a valid host user profile name may pass:
// 1 to 10 of A-Z a-z 0-9 $ # @ _, not starting with a digit.
bool isValidHostUserName(const QString& user);
