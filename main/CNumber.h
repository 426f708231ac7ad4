// Numbers typed by the user, read the same way in every language: the C
// locale's decimal point (Qt sets the process locale), no leading blank, and
// the whole text must be the number.
#pragma once
#include <QString>
#include <optional>

namespace CNumber {

// A floating-point number (strtod's syntax); none for an empty text, a
// leading blank, anything after the number, or a value beyond double.
std::optional<double> real(const QString& text);

// A decimal integer: an optional "+" or "-", then only digits, within the
// 64-bit range; none otherwise.
std::optional<long long> integer(const QString& text);

}  // namespace CNumber
