#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <memory>

namespace ibmi {

class HostSystem;

enum cwbrcParameterTypeEnum {
    cwbrcInput = 1,
    cwbrcOutput = 2,
    cwbrcInout = 3,
};

class ProgramParameter
{
public:
    QString Name() const { return m_name; }
    cwbrcParameterTypeEnum Type() const { return m_type; }
    int Length() const { return m_length; }
    QByteArray Value() const { return m_value; }
    // The value is sent as exactly Length bytes: a shorter one is padded with X'00', a longer one cut.
    void setValue(const QByteArray& value) { m_value = value; }

private:
    friend class ProgramParameters;
    QString m_name;
    cwbrcParameterTypeEnum m_type = cwbrcInput;
    int m_length = 0;
    QByteArray m_value;
};

// A program's parameters, passed in the order they were appended.
class ProgramParameters
{
public:
    void Clear() { m_items.clear(); }
    void Append(const QString& name, cwbrcParameterTypeEnum type, int length);
    int Count() const { return static_cast<int>(m_items.size()); }
    // The named parameter (names compare without case); throws UserError when there is none.
    ProgramParameter& Item(const QString& name);
    ProgramParameter& Item(int index); // from 0, in order of appending

private:
    QList<ProgramParameter> m_items;
};

// The library of the procedure definitions of the QSYS APIs on a real host when CWBX_API_LIBRARY names none.
constexpr const char* kApiProcedureLibrary = "TMAPI";
// The library a CALL of a program in `library` names: the program's own, except for QSYS, whose APIs are
// called through procedure definitions in CWBX_API_LIBRARY (an IBM i name; anything else counts as unset),
// else in kApiProcedureLibrary; on the simulated host (PostgreSQL) they are in QSYS.
QString procedureLibrary(const QString& library, bool simulatedHost);

// Runs a host program: CALL <LibraryName>.<ProgramName>(?, ...), each parameter bound as binary of its
// declared length, input or input/output. Call returns when the program ended; output parameters then hold
// the bytes returned. On a real IBM i, a program with output parameters needs an SQL procedure definition
// (host/ibmi/); for the QSYS APIs those live in the library named by the environment variable CWBX_API_LIBRARY,
// by default TMAPI, the library of the shipped script (the simulated host has them in QSYS itself). Failures
// throw UserError with the host's text and the program's name; library and program names are checked as IBM i
// names before the call.
class Program
{
public:
    std::shared_ptr<HostSystem> system_() const { return m_system; }
    void setSystem(std::shared_ptr<HostSystem> system) { m_system = std::move(system); }
    QString LibraryName() const { return m_library; }
    void setLibraryName(const QString& library) { m_library = library; }
    QString ProgramName() const { return m_program; }
    void setProgramName(const QString& program) { m_program = program; }

    void Call(ProgramParameters& parameters);

private:
    std::shared_ptr<HostSystem> m_system;
    QString m_library;
    QString m_program;
};

} // namespace ibmi
