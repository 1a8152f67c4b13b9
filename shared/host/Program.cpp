#include "shared/host/Program.h"

#include "shared/core/UserError.h"
#include "shared/host/HostNames.h"
#include "shared/host/HostSystem.h"
#include "shared/host/OdbcConnection.h"
#include "shared/host/OdbcText.h"

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QStringList>

namespace ibmi {

namespace {

QByteArray exactly(const QByteArray& value, int length)
{
    QByteArray v = value.left(length);
    if (v.size() < length)
        v.append(QByteArray(length - v.size(), '\0'));
    return v;
}

} // namespace

// On a real IBM i no SQL object can live in QSYS, so the procedure definitions of the QSYS APIs sit in a
// library of the administrator's choice, named by CWBX_API_LIBRARY; without it, in the library the shipped
// script (host/ibmi/userspace.sql) creates them in. The simulated host has them in QSYS itself.
QString procedureLibrary(const QString& library, bool simulatedHost)
{
    if (library != QLatin1String("QSYS"))
        return library;
    const QString mapped = qEnvironmentVariable("CWBX_API_LIBRARY").trimmed().toUpper();
    if (!mapped.isEmpty() && isValidObjectName(mapped))
        return mapped;
    return simulatedHost ? library : QString::fromLatin1(kApiProcedureLibrary);
}

void ProgramParameters::Append(const QString& name, cwbrcParameterTypeEnum type, int length)
{
    if (length <= 0)
        throw UserError(QStringLiteral("Program parameter %1: length %2 is not positive.").arg(name).arg(length));
    ProgramParameter p;
    p.m_name = name;
    p.m_type = type;
    p.m_length = length;
    m_items.append(p);
}

ProgramParameter& ProgramParameters::Item(const QString& name)
{
    for (ProgramParameter& p : m_items) {
        if (p.m_name.compare(name, Qt::CaseInsensitive) == 0)
            return p;
    }
    throw UserError(QStringLiteral("The parameter list has no parameter %1.").arg(name));
}

ProgramParameter& ProgramParameters::Item(int index)
{
    if (index < 0 || index >= m_items.size())
        throw UserError(QStringLiteral("Parameter %1 requested, but the list has %2.").arg(index).arg(m_items.size()));
    return m_items[index];
}

void Program::Call(ProgramParameters& parameters)
{
    const QString library = checkedObjectName(m_library, QStringLiteral("Program library name"));
    const QString program = checkedObjectName(m_program, QStringLiteral("Program name"));
    const QString what = QStringLiteral("Program %1/%2").arg(library, program);
    if (!m_system)
        throw UserError(what + QStringLiteral(": no host system is bound to the program object."));

    const HostSystem::ConnectionLease lease = m_system->useConnection();
    QSqlQuery query(lease.database());
    QStringList marks;
    for (int i = 0; i < parameters.Count(); ++i)
        marks << QStringLiteral("?");
    // the names are checked IBM i names, so they can be part of the statement; every value is bound
    if (!query.prepare(QStringLiteral("CALL %1.%2(%3)")
                           .arg(procedureLibrary(library, isPostgreSQL(lease.database())), program,
                                marks.join(QStringLiteral(", ")))))
        throw UserError(what + QStringLiteral(" on %1: %2").arg(m_system->SystemName(), odbcErrorText(query)));
    for (int i = 0; i < parameters.Count(); ++i) {
        const ProgramParameter& p = parameters.Item(i);
        const QSql::ParamType direction = p.Type() == cwbrcInput ? QSql::In : QSql::InOut;
        // Qt sizes an output buffer from the bound value: bind the full declared length
        query.bindValue(i, exactly(p.Value(), p.Length()), direction | QSql::Binary);
    }
    if (!query.exec())
        throw UserError(what + QStringLiteral(" on %1: %2").arg(m_system->SystemName(), odbcErrorText(query)));
    for (int i = 0; i < parameters.Count(); ++i) {
        ProgramParameter& p = parameters.Item(i);
        if (p.Type() != cwbrcInput)
            p.setValue(exactly(query.boundValue(i).toByteArray(), p.Length()));
    }
}

} // namespace ibmi
