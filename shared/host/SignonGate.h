#pragma once

#include "shared/core/SignonFailure.h"

#include <QString>

namespace ibmi {

// Every database sign-on of both programs passes here, before and after the driver's connect: a user and
// password this workstation saw refused are never sent again (SignonRefusals), and a new refusal is recorded.

// Throws SignonRefusedBefore, sending nothing, when host refused user with this password before.
void checkSignonAllowed(const QString& host, const QString& user, const QString& password);

// After a failed connect with the driver's text (password masked): what the text says happened. A refusal is
// recorded for host, user and password.
SignonFailure::Kind noteSignonFailure(const QString& host, const QString& user, const QString& password,
                                      const QString& driverText);

// The text of a refused sign-on for the user: the failure's message, what to do, and that it is not sent again.
QString signonRefusedText(const QString& message, SignonFailure::Kind kind, const QString& host, const QString& user);

} // namespace ibmi
