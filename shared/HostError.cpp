/*
 * Turns an exception into display text, sparing HostError's UTF-8 what() a local-encoding decode.
 */
#include "HostError.h"

QString errorText(const std::exception& e)
{
    if (const auto* host = dynamic_cast<const HostError*>(&e))
        return host->text();
    return QString::fromLocal8Bit(e.what());
}
