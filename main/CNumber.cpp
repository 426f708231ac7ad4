#include "CNumber.h"

#include <locale.h>
#include <stdlib.h>

#include <QByteArray>
#include <cctype>
#include <cerrno>

namespace {

locale_t CLocale() {
  static const locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return c;
}

// The text as C bytes, or nothing when strto* could skip or stop early: an
// empty text, a leading blank, or an embedded NUL.
std::optional<QByteArray> Bytes(const QString& text) {
  QByteArray b = text.toUtf8();
  if (b.isEmpty() || std::isspace(static_cast<unsigned char>(b[0])) || b.contains('\0'))
    return std::nullopt;
  return b;
}

}  // namespace

namespace CNumber {

std::optional<double> real(const QString& text) {
  const auto b = Bytes(text);
  if (!b) return std::nullopt;
  char* end = nullptr;
  errno = 0;
  const double v = strtod_l(b->constData(), &end, CLocale());
  if (end != b->constData() + b->size()) return std::nullopt;
  // Underflow to a tiny value is still that value; only overflow refuses.
  if (errno == ERANGE && (v > 1 || v < -1)) return std::nullopt;
  return v;
}

std::optional<long long> integer(const QString& text) {
  const auto b = Bytes(text);
  if (!b) return std::nullopt;
  const char* s = b->constData();
  const char* digits = (*s == '+' || *s == '-') ? s + 1 : s;
  if (!*digits) return std::nullopt;
  for (const char* p = digits; *p; ++p)
    if (*p < '0' || *p > '9') return std::nullopt;
  errno = 0;
  const long long v = strtoll_l(s, nullptr, 10, CLocale());
  if (errno == ERANGE) return std::nullopt;
  return v;
}

}  // namespace CNumber
