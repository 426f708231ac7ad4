#include "CNumber.h"

#include <locale.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>

namespace {

// Qt sets the process locale; numbers are read in the C one.
locale_t CLocale() {
  static const locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return c;
}

// strtod skips leading blanks; the field's text may not start with one.
bool StartsAsNumber(const QByteArray& bytes) {
  return !bytes.isEmpty() && !std::isspace(static_cast<unsigned char>(bytes[0]));
}

}  // namespace

namespace cnumber {

std::optional<double> real(const QString& text) {
  const QByteArray bytes = text.toUtf8();
  if (!StartsAsNumber(bytes)) return std::nullopt;
  char* end = nullptr;
  const double v = strtod_l(bytes.constData(), &end, CLocale());
  if (end != bytes.constData() + bytes.size()) return std::nullopt;
  return v;
}

std::optional<int> int32(const QString& text) {
  const QByteArray bytes = text.toUtf8();
  int i = !bytes.isEmpty() && (bytes[0] == '+' || bytes[0] == '-') ? 1 : 0;
  if (i == bytes.size()) return std::nullopt;
  for (int k = i; k < bytes.size(); ++k)
    if (bytes[k] < '0' || bytes[k] > '9') return std::nullopt;
  errno = 0;
  const long long v = strtoll_l(bytes.constData(), nullptr, 10, CLocale());
  if (errno == ERANGE || v > INT_MAX || v < INT_MIN) return std::nullopt;
  return static_cast<int>(v);
}

int clampToInt(double v) {
  if (std::isnan(v)) return 0;
  if (v >= 2147483647.0) return INT_MAX;
  if (v <= -2147483648.0) return INT_MIN;
  return static_cast<int>(v);
}

}  // namespace cnumber
