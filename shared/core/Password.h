#pragma once

#include <QString>

// The host password is kept in the settings file encoded, never as typed.
//
// Current form ("Version2"): Base64 of one byte per UTF-16 code unit (code units above 255 become "?"),
// one line, no line breaks. Old form: each code unit raised by its position (from 1) plus a fixed offset;
// it is only read, and converted to the current form on first use.

// Current form of a password; an empty password gives an empty string.
QString encryptPassword(QString password);

// Password from its current form. Only whole groups of four characters count; text outside the Base64
// alphabet gives some string, never an error.
QString decryptPassword(QString encoded);

// The old form's offset as the settings give it by default (see oldFormOffset()): each code unit was raised by
// its position (from 1) plus this.
inline constexpr char16_t kOldFormOffset = 10;

// Password from its old form with the given offset; same length as the argument, 16-bit wrap-around.
QString decryptOldFormPassword(QString encoded, char16_t offset = kOldFormOffset);
