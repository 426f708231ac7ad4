// Numbers typed into the viewer's fields, read the same way in every
// language: the C locale's decimal point, the whole text or nothing.
#pragma once
#include <QString>
#include <optional>

namespace cnumber {

// The whole text as the C library reads a double in the C locale (sign,
// decimal point, exponent); nothing for a leading blank, a trailing
// character or an empty text.
std::optional<double> real(const QString& text);

// An optional sign followed by decimal digits only, within 32 bits.
std::optional<int> int32(const QString& text);

// A real truncated toward zero and clamped to the 32-bit range; NaN is 0.
int clampToInt(double v);

}  // namespace cnumber
