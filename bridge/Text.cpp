#include "Text.h"

#include <QRegularExpression>
#include <QStringDecoder>
#include <QStringEncoder>
#include <string>

#include "PVImgBridge.h"
#include "pvi18n.h"

QString PVImgBridge::tr(const QString& key) {
  const std::string bytes = pvbridge::ToEngine(key);
  const char* found = TRA(bytes.c_str());
  QStringDecoder dec(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  QString text = dec.decode(QByteArrayView(found ? found : ""));
  if (dec.hasError()) return key;
  return text.isNull() ? QStringLiteral("") : text;
}

QString PVImgBridge::lang() { return pvbridge::FromEngine(pvi18n::Lang()); }

bool PVImgBridge::isRtl() { return pvi18n::IsRtl(); }

int PVImgBridge::missCount() { return pvi18n::MissCount(); }

QString T(const QString& key) { return PVImgBridge::tr(key); }

namespace {

QString BeforeTab(QString text) {
  const qsizetype tab = text.indexOf(u'\t');
  if (tab >= 0) text.truncate(tab);
  return text;
}

// Another platform's mnemonic: "(&F)".
const QRegularExpression& Parenthesised() {
  static const QRegularExpression mnemonic(QStringLiteral("\\(&.\\)"));
  return mnemonic;
}

}  // namespace

QString M(const QString& key) {
  QString text = BeforeTab(T(key));
  text.remove(Parenthesised());
  text.remove(u'&');
  return text;
}

QString MenuTitle(const QString& key) {
  const QString text = BeforeTab(T(key));
  // The mnemonic: a "(&X)" where there is one, else the first ampersand
  // before a letter or digit. Every other ampersand goes, as under M.
  qsizetype mark = text.indexOf(Parenthesised());
  if (mark >= 0) ++mark;
  for (qsizetype i = 0; mark < 0 && i + 1 < text.size(); ++i) {
    if (text[i] == u'&' && text[i + 1].isLetterOrNumber()) mark = i;
  }
  QString out;
  for (qsizetype i = 0; i < text.size(); ++i) {
    if (text[i] != u'&' || i == mark) out += text[i];
  }
  return out;
}

namespace {

// A conversion as far as our formatter knows it: "%" flags width
// ".precision" and the letter; the digits are kept short so that a damaged
// translation cannot ask for a huge field.
struct Spec {
  QString text;  // as written, for keeping it when it cannot be filled
  QChar letter;
};

bool ParseSpec(const QString& f, qsizetype at, Spec& spec) {
  qsizetype i = at + 1;
  while (i < f.size() && QStringView(u"-+ 0").contains(f[i])) ++i;
  auto digits = [&] {
    const qsizetype from = i;
    while (i < f.size() && f[i].isDigit() && f[i].unicode() < 128) ++i;
    return i - from <= 3;
  };
  if (!digits()) return false;
  if (i < f.size() && f[i] == u'.') {
    ++i;
    if (!digits()) return false;
  }
  if (i >= f.size()) return false;
  spec.letter = f[i];
  spec.text = f.mid(at, i - at + 1);
  return true;
}

// The filled conversion, or the spec itself when the argument does not fit.
QString Fill(const Spec& spec, const TfArg* arg) {
  const QChar l = spec.letter;
  if (arg && l == u'd' && std::holds_alternative<int>(arg->value())) {
    return QString::asprintf(spec.text.toLatin1().constData(), std::get<int>(arg->value()));
  }
  if (arg && l == u'f' && std::holds_alternative<double>(arg->value())) {
    return QString::asprintf(spec.text.toLatin1().constData(), std::get<double>(arg->value()));
  }
  if (arg && l == u'@' && spec.text.size() == 2 && std::holds_alternative<QString>(arg->value())) {
    return std::get<QString>(arg->value());
  }
  return spec.text;
}

}  // namespace

QString TFormat(const QString& format, const std::vector<TfArg>& args) {
  QString out;
  out.reserve(format.size());
  size_t next = 0;
  for (qsizetype i = 0; i < format.size(); ++i) {
    if (format[i] != u'%') {
      out.append(format[i]);
      continue;
    }
    if (i + 1 < format.size() && format[i + 1] == u'%') {
      out.append(u'%');
      ++i;
      continue;
    }
    Spec spec;
    if (!ParseSpec(format, i, spec) || !QStringView(u"df@").contains(spec.letter)) {
      out.append(u'%');  // not a conversion we fill: kept as it stands
      continue;
    }
    out.append(Fill(spec, next < args.size() ? &args[next] : nullptr));
    ++next;
    i += spec.text.size() - 1;
  }
  return out;
}
