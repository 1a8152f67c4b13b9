#pragma once

#include <QString>

// Where the printer writes its workbooks: "Documents" in its program folder (made when missing), or, when
// files cannot be created there (an installed program run by an ordinary user), "Documents" in the user's
// data folder.
QString workbookFolder(const QString& programDir);
