/*
 * Turns the command line into a parameter list and decides whether the program may run with it.
 */
#include "ProgramParameters.h"

#include "InvoiceKey.h"
#include "ProgramOption.h"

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
    // The whole list is tested, so an option that follows a valid key is refused too.
    for (const QString& parameter : parameters) {
        if (parameter.startsWith(QLatin1Char('-')) && !programoption::isProgramOption(parameter))
            return QStringLiteral("rxbook: refused parameter '%1': options are not accepted, only an invoice key")
                .arg(parameter);
    }
    // Only the first parameter is measured as a key; further ones without "-" pass.
    if (!parameters.isEmpty() && !InvoiceKey::fitsFileNames(parameters.first()))
        return QStringLiteral("rxbook: refused invoice key of %1 characters: its workbooks' file names would be "
                              "longer than %2 bytes")
            .arg(parameters.first().size())
            .arg(InvoiceKey::kMaxFileNameBytes);
    return {};
}

} // namespace programparameters
