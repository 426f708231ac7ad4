// What a viewer benchmark sets before it makes its QApplication: the
// offscreen platform, and settings and the recent-files list kept in home,
// away from the user's own.
#pragma once
#include <QByteArray>
#include <QString>

inline void Offscreen(const QString& home) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  qputenv("XDG_CONFIG_HOME", (home + "/config").toUtf8());
  qputenv("XDG_DATA_HOME", (home + "/data").toUtf8());
}
