/*
 * Turns the command line into a parameter list and judges it without keeping any state. refusal()
 * comes first; option() and wantsHostCheck() then tell which kind of run was asked for, and when
 * neither applies, the first parameter is the invoice key.
 */
#include "rxbook/core/ProgramParameters.h"

#include "rxbook/core/InvoiceKey.h"
#include "shared/core/ProgramOption.h"

namespace programparameters {

QStringList fromArgv(int argc, const char* const argv[])
{
    QStringList parameters;
    for (int i = 1; i < argc; ++i)
        parameters << QString::fromLocal8Bit(argv[i]);
    return parameters;
}

QString refusal(const QStringList& parameters)
{
    // Covers the whole list, not just the first entry: a key followed by "-x" is refused, while a
    // key followed by "--help" passes.
    for (const QString& parameter : parameters) {
        if (parameter.startsWith(QLatin1Char('-')) && !programoption::isProgramOption(parameter) &&
            parameter != kCheckHost)
            return QStringLiteral("refused parameter '%1': options are not accepted, only an invoice key")
                .arg(parameter);
    }
    if (parameters.isEmpty())
        return {};
    const QString& first = parameters.first();
    // "--help" alone gives an empty text and may run; "--help" plus a key is refused.
    if (programoption::isProgramOption(first) || first == kCheckHost)
        return parameters.size() > 1 ? QStringLiteral("refused parameters: %1 takes no other parameter").arg(first)
                                     : QString();
    // A key that cannot name an invoice is refused before anything is read, with what is wrong with it.
    if (const QString problem = InvoiceKey::problem(first); !problem.isEmpty())
        return QStringLiteral("refused invoice key '%1': %2; nothing was read or printed").arg(first, problem);
    if (!InvoiceKey::fitsFileNames(first))
        return QStringLiteral("refused invoice key of %1 characters: its workbooks' file names would be "
                              "longer than %2 bytes")
            .arg(first.size())
            .arg(InvoiceKey::kMaxFileNameBytes);
    return {};
}

programoption::Option option(const QStringList& parameters)
{
    // The size check keeps a key followed by "--help" an invoice run.
    return parameters.size() == 1 ? programoption::find(parameters) : programoption::Option::None;
}

bool wantsHostCheck(const QStringList& parameters)
{
    return parameters == QStringList{kCheckHost};
}

} // namespace programparameters
