// GoogleTest main for the viewer's suites: a QApplication on the offscreen
// platform, with HOME and every XDG user folder in a fresh temporary tree so
// that no test reads or writes the real user's settings, Trash or caches.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "viewer_harness.h"

namespace {

std::string g_home;

std::string MakeHome() {
  const char* tmp = std::getenv("TMPDIR");
  std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/pv-viewer-XXXXXX";
  if (!mkdtemp(tmpl.data())) {
    std::perror("mkdtemp");
    std::exit(2);
  }
  const std::pair<const char*, const char*> dirs[] = {
      {"XDG_CONFIG_HOME", "/config"}, {"XDG_DATA_HOME", "/data"},       {"XDG_CACHE_HOME", "/cache"},
      {"XDG_STATE_HOME", "/state"},   {"XDG_RUNTIME_DIR", "/runtime"}};
  setenv("HOME", tmpl.c_str(), 1);
  for (const auto& [var, sub] : dirs) {
    const std::string d = tmpl + sub;
    mkdir(d.c_str(), 0700);
    setenv(var, d.c_str(), 1);
  }
  return tmpl;
}

}  // namespace

namespace pvviewertest {

const std::string& Home() { return g_home; }

}  // namespace pvviewertest

int main(int argc, char** argv) {
  g_home = MakeHome();
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  ::testing::InitGoogleTest(&argc, argv);
  int rc = 0;
  {
    QApplication app(argc, argv);
    rc = RUN_ALL_TESTS();
  }
  std::error_code ec;
  std::filesystem::remove_all(g_home, ec);
  return rc;
}
