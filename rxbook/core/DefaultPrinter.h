#pragma once

#include <QString>
#include <QStringList>

// The workbooks print on CUPS's default printer; these name it for messages and checks.
namespace defaultprinter {

// How long asking CUPS may take.
constexpr int kQuerySeconds = 30;

// The output of a command run without a shell within kQuerySeconds; a null string when it did not end well in
// time (it is killed then).
QString commandOutput(const QString& program, const QStringList& arguments);

// The name of CUPS's default printer ("lpstat -d"); empty when CUPS names none or does not answer.
QString name();

} // namespace defaultprinter
