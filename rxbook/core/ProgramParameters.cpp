#include "rxbook/core/ProgramParameters.h"

#include "core/ProgramOption.h"
#include "rxbook/core/InvoiceKey.h"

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
    for (const QString& parameter : parameters) {
        if (parameter.startsWith(QLatin1Char('-')) && !programoption::isProgramOption(parameter) &&
            parameter != kCheckHost)
            return QStringLiteral("rxbook: refused parameter '%1': options are not accepted, only an invoice key")
                .arg(parameter);
    }
    // A key beside it would be neither printed nor checked; saying so beats ignoring it.
    if (parameters.contains(kCheckHost) && parameters.size() > 1)
        return QStringLiteral("rxbook: refused parameters: %1 takes no other parameter").arg(kCheckHost);
    if (!parameters.isEmpty() && !InvoiceKey::fitsFileNames(parameters.first()))
        return QStringLiteral("rxbook: refused invoice key of %1 characters: its workbooks' file names would be "
                              "longer than %2 bytes")
            .arg(parameters.first().size())
            .arg(InvoiceKey::kMaxFileNameBytes);
    return {};
}

bool wantsHostCheck(const QStringList& parameters)
{
    return parameters.contains(kCheckHost);
}

} // namespace programparameters
