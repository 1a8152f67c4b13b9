#pragma once

#include <QString>
#include <QStringList>

namespace ibmi {

// The host systems configured on the workstation: the ODBC data sources (user ones, then system ones).
// Creation throws UserError when the ODBC driver manager cannot be used: no environment, no driver
// configured, or an ODBC configuration folder (ODBCSYSINI) that does not exist.
class SystemNames
{
public:
    SystemNames();

    int Count() const { return static_cast<int>(m_names.size()); }
    // The i-th name, counted from 1; throws UserError outside 1..Count().
    QString Item(int i) const;
    // The workstation's default system: the first configured data source (empty when there is none).
    QString DefaultSystem() const { return m_names.isEmpty() ? QString() : m_names.first(); }

private:
    QStringList m_names;
};

} // namespace ibmi
