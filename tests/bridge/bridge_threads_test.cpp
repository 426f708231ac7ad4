// Thumbnails are made on two worker threads at once; this test also runs in
// a ThreadSanitizer build of its own, which reports any data race between them.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "PVImgBridge.h"
#include "ops_fixtures.h"
#include "testutil.h"

namespace {

TEST(Thumbnail, TwoThreadsAtOnce) {
  pvtest::TempDir dir;
  const std::vector<std::pair<const char*, imgops::Buf>> pictures = {
      {"a.png", opsfix::Pattern(300, 200, 3, 8)},
      {"b.jpg", opsfix::Pattern(320, 180, 3, 8, 7)},
      {"c.png", opsfix::Pattern(200, 300, 4, 16, 3)},
      {"d.webp", opsfix::Pattern(250, 250, 4, 8, 5)},
  };
  std::vector<QString> paths;
  for (const auto& [name, pixels] : pictures) {
    imgops::Buf b = pixels;
    paths.push_back(QString::fromStdString(dir / name));
    ASSERT_TRUE(PVImgBridge::save(PVImg(b), paths.back(), 90, nullptr, false).ok) << name;
  }
  // What each file gives on one thread.
  std::vector<imgops::Pixels> want;
  for (const QString& p : paths) {
    PVImgRef t = PVImgBridge::thumbnail(p, 64, nullptr, nullptr);
    ASSERT_TRUE(t);
    want.push_back(t->buf()->px);
  }
  // Two workers over the files at once, each also building screen images.
  std::vector<std::vector<imgops::Pixels>> got(2);
  std::vector<int> screens(2, 0);
  auto worker = [&](int id) {
    for (int round = 0; round < 3; ++round) {
      for (size_t i = 0; i < paths.size(); ++i) {
        const QString& p = paths[(i + id) % paths.size()];
        int w = 0;
        int h = 0;
        PVImgRef t = PVImgBridge::thumbnail(p, 64, &w, &h);
        got[id].push_back(t ? t->buf()->px : imgops::Pixels());
        if (t && !t->cgImage().isNull()) ++screens[id];
      }
    }
  };
  std::thread a(worker, 0);
  std::thread b(worker, 1);
  a.join();
  b.join();
  for (int id = 0; id < 2; ++id) {
    ASSERT_EQ(got[id].size(), 3 * paths.size());
    for (size_t k = 0; k < got[id].size(); ++k) {
      EXPECT_EQ(got[id][k], want[(k % paths.size() + id) % paths.size()]) << "worker " << id << " call " << k;
    }
    EXPECT_EQ(screens[id], static_cast<int>(got[id].size()));
  }
}

}  // namespace
