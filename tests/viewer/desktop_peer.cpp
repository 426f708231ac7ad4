// Another start of the viewer, for the instance tests, without windows:
//   desktop_peer FOLDER VERB PATH...
// hands its request to the viewer that serves in FOLDER and prints "handed",
// or serves there itself, prints "serving" and then "got VERB\tPATH..." for
// each request it is handed, until it is killed; "alone" when it can do
// neither.
#include <QCoreApplication>
#include <cstdio>

#include "Desktop.h"

namespace {

void Say(const QString& line) {
  std::fputs(qPrintable(line + u'\n'), stdout);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const QStringList args = QCoreApplication::arguments();
  if (args.size() < 3) return 64;
  Desktop::Instance instance(args[1]);
  if (instance.handOff(args[2], args.mid(3), 30)) {
    Say(QStringLiteral("handed"));
    return 0;
  }
  if (!instance.listen([](const QString& verb, const QStringList& paths) {
        Say(QStringLiteral("got ") + (QStringList{verb} + paths).join(u'\t'));
      })) {
    Say(QStringLiteral("alone"));
    return 3;
  }
  Say(QStringLiteral("serving"));
  return QCoreApplication::exec();
}
