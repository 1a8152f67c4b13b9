/*
 * Prefers a UserError's stored text; other exceptions' what() is decoded as local 8-bit.
 */
#include "shared/core/UserError.h"

QString errorText(const std::exception& e)
{
    if (const auto* host = dynamic_cast<const UserError*>(&e))
        return host->text();
    return QString::fromLocal8Bit(e.what());
}
