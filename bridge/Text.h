// The viewer's text functions. Every text is written in the program as its
// Korean source text, which is also its translation key.
#pragma once
#include <QString>
#include <type_traits>
#include <variant>
#include <vector>

// The key's translation in the process language (the key itself when none).
QString T(const QString& key);
// A menu, button or dialog title: the translation without its accelerator
// hints (what follows a tab, "(&X)" and every other "&").
QString M(const QString& key);
// A title of the menu bar: as M, but the translation's mnemonic stays ("파일(&F)",
// "&File"), so that Alt and its letter open the menu.
QString MenuTitle(const QString& key);

// One argument of TF: int for "%d", double for "%f", text for "%@" (which
// the engine's "%ls" and "%s" become). Other types are refused at compile
// time rather than converted behind the caller's back.
class TfArg {
 public:
  TfArg(int v) : v_(v) {}                        // NOLINT(google-explicit-constructor)
  TfArg(double v) : v_(v) {}                     // NOLINT(google-explicit-constructor)
  TfArg(const QString& v) : v_(v) {}             // NOLINT(google-explicit-constructor)
  TfArg(const char* v) : v_(QString::fromUtf8(v)) {}  // NOLINT(google-explicit-constructor)
  template <typename X, typename = std::enable_if_t<!std::is_same_v<std::decay_t<X>, int> &&
                                                    !std::is_same_v<std::decay_t<X>, double>>>
  TfArg(X) = delete;
  const std::variant<int, double, QString>& value() const { return v_; }

 private:
  std::variant<int, double, QString> v_;
};

// Formats a translated text: knows %d and %f with flags, width and
// precision, %@ and %%; no locale; a conversion without a fitting argument
// (missing or of another type) stays as it stands.
QString TFormat(const QString& format, const std::vector<TfArg>& args);

// The key's translation with its conversions filled in from args, in order.
template <typename... Args>
QString TF(const QString& key, const Args&... args) {
  QString fmt = T(key);
  fmt.replace(QStringLiteral("%ls"), QStringLiteral("%@"));
  fmt.replace(QStringLiteral("%s"), QStringLiteral("%@"));
  return TFormat(fmt, std::vector<TfArg>{TfArg(args)...});
}
