// The update's state: version strings, the attempt record with its loop
// guard, the write-back check, the state and private folders and the log.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <functional>
#include <ctime>
#include <limits>
#include <optional>

#include "testutil.h"
#include "update/State.h"
#include "update/Update.h"
#include "update_testutil.h"

using PVUpdate::Attempt;
using PVUpdate::Entry;

namespace {

// The largest value, used for the saturation and extreme-clock rows.
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
// Two distinct digests the length of a hex SHA-256, so matching by digest and by version can be
// tested apart.
const std::string kSha(64, 'a');
const std::string kOtherSha(64, 'b');

// lstat, so a link is reported as a link and not as what it points to; 0 when the path does not
// exist.
mode_t modeOf(const std::string& path) {
  struct stat st{};
  return lstat(path.c_str(), &st) == 0 ? st.st_mode : 0;
}

Entry entryOf(const std::string& sha, const std::string& latest) {
  Entry e;
  e.sha256 = sha;
  e.latest = latest;
  return e;
}

// Each test starts from the shipped settings with its own roots.
class UpdateState : public ::testing::Test {
 protected:
  // Where privateRoot is expected to put the private root under this test's cache root, and where
  // the log lives.
  std::string root() const { return dir_ / "cache/Pravik/zider-ure/tmp"; }
  std::string logPath() const { return root() + "/pvpc-upd-last.txt"; }

  pvtest::TempDir dir_;
  updtest::ScopedConfig config_{dir_.path()};
};

}  // namespace

// Only "mac-" followed by exactly three dot-separated ASCII decimal parts parses; leading zeros
// are allowed (01.002.000003 gives 1,2,3), 999999 is accepted while 1234567 is not, and signs,
// spaces, a capital M or a non-ASCII digit are refused.
TEST(UpdateVersion, ParseTable) {
  using V = std::optional<std::array<int, 3>>;
  const std::pair<std::string, V> rows[] = {
      {"mac-1.2.3", V({1, 2, 3})},
      {"mac-01.002.000003", V({1, 2, 3})},
      {"mac-999999.0.0", V({999999, 0, 0})},
      {"mac-1..3", std::nullopt},
      {"mac-1.2", std::nullopt},
      {"mac-1.2.3.4", std::nullopt},
      {"mac-1234567.0.0", std::nullopt},
      {"Mac-1.2.3", std::nullopt},
      {"mac-1.2.3 ", std::nullopt},
      {"mac-+1.2.3", std::nullopt},
      {"mac-1.2.-3", std::nullopt},
      {"mac-\xef\xbc\x91.2.3", std::nullopt},  // a full-width digit
      {"mac-", std::nullopt},
      {"1.2.3", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [s, want] : rows) EXPECT_EQ(PVUpdate::parseVersion(s), want) << s;
}

TEST(UpdateVersion, CompareTable) {
  struct Row {
    const char* a;
    const char* b;
    int want;
  };
  const Row rows[] = {
      {"mac-1.2.3", "mac-1.2.3", 0},   {"mac-1.2.9", "mac-1.2.10", -1}, {"mac-1.2.10", "mac-1.2.9", 1},
      {"mac-2.0.0", "mac-1.9.9", 1},   {"mac-1.9.9", "mac-2.0.0", -1},  {"mac-01.2.3", "mac-1.2.3", 0},
      {"mac-1.2.3", "x", -2},          {"x", "mac-1.2.3", -2},          {"mac-", "mac-1.0.0", -2},
  };
  for (const auto& r : rows) EXPECT_EQ(PVUpdate::compare(r.a, r.b), r.want) << r.a << " " << r.b;
}

// A record is "v1" and four tab-separated fields; a leading empty line is skipped and text after
// the record's line ignored. Anything else (no text, another count of fields, "v2", negative
// tries, an empty or spaced number, a value past 64 bits, CR or NUL) reads as the empty Attempt.
TEST(UpdateAttempt, ReadingTable) {
  struct Row {
    std::optional<std::string> text;
    Attempt want;
  };
  auto rec = [](std::string sha, std::string latest, int64_t ts, int64_t tries) {
    Attempt a;
    a.sha = std::move(sha);
    a.latest = std::move(latest);
    a.ts = ts;
    a.tries = tries;
    return a;
  };
  // The default record, which also equals what "v1\t\t\t0\t0\n" reads as.
  const Attempt empty;
  const Row rows[] = {
      {std::nullopt, empty},
      {std::string("\nv1\tab\tmac-1.0.0\t5\t1\nrest"), rec("ab", "mac-1.0.0", 5, 1)},
      {std::string("v1\t\t\t0\t0\n"), empty},
      {std::string("v1\ta\tb\t5"), empty},                 // four fields
      {std::string("v1\ta\tb\t5\t1\t"), empty},            // six
      {std::string("v2\t\t\t0\t0"), empty},
      {std::string("v1\ta\tb\t5\t-1"), empty},             // tries below 0
      {std::string("v1\ta\tb\t+7\t1"), rec("a", "b", 7, 1)},
      {std::string("v1\ta\tb\t-7\t0"), rec("a", "b", -7, 0)},
      {std::string("v1\ta\tb\t-9223372036854775808\t9223372036854775807"), rec("a", "b", INT64_MIN, kMax)},
      {std::string("v1\ta\tb\t9223372036854775808\t1"), empty},  // past 64 bits
      {std::string("v1\ta\tb\t1\t99999999999999999999"), empty},
      {std::string("v1\ta\tb\t+\t1"), empty},
      {std::string("v1\ta\tb\t\t1"), empty},
      {std::string("v1\ta\tb\t 5\t1"), empty},
      {std::string("v1\ta\tb\t5\t1\r\n"), empty},
      {std::string("v1\ta\tb\t5\0\t1", 11), empty},
      {std::string(""), empty},
  };
  for (const auto& r : rows) EXPECT_EQ(Attempt(r.text), r.want) << (r.text ? *r.text : "(none)");
}

// text() writes the version tag, the four fields and a final newline; reading that text back gives
// the same record even at INT64_MIN and the largest tries.
TEST(UpdateAttempt, TextRoundTrip) {
  EXPECT_EQ(Attempt().text(), "v1\t\t\t0\t0\n");
  Attempt a;
  a.sha = kSha;
  a.latest = "mac-1.5.0";
  a.ts = 1700000000;
  a.tries = kMax;
  EXPECT_EQ(a.text(), "v1\t" + kSha + "\tmac-1.5.0\t1700000000\t9223372036854775807\n");
  EXPECT_EQ(Attempt(a.text()), a);
  a.ts = INT64_MIN;
  EXPECT_EQ(Attempt(a.text()), a);
}

// From the rows: with tries of 2 or more, a record blocks while now is between ts and ts+86400
// inclusive, ts is above 0, the entry shares its digest or its version, and the installed version
// is below it; ts 0 or a clock before ts never blocks.
TEST(UpdateGuard, BlocksTable) {
  const int64_t ts = 1'000'000;
  Attempt base;
  base.sha = kSha;
  base.latest = "mac-1.3.0";
  base.ts = ts;
  base.tries = 2;
  const Entry same = entryOf(kSha, "mac-1.3.0");
  struct Row {
    const char* what;
    std::function<void(Attempt&)> edit;
    Entry entry;
    std::string cur;
    int64_t now;
    bool want;
  };
  // keep leaves the base record as it is; tries(n) returns an edit that sets only the count.
  auto keep = [](Attempt&) {};
  auto tries = [](int64_t n) { return [n](Attempt& a) { a.tries = n; }; };
  const std::vector<Row> rows = {
      {"86400 later", keep, same, "mac-1.2.0", ts + 86400, true},
      {"86401 later", keep, same, "mac-1.2.0", ts + 86401, false},
      {"at ts", keep, same, "mac-1.2.0", ts, true},
      {"clock set back", keep, same, "mac-1.2.0", ts - 1, false},
      {"ts 0", [](Attempt& a) { a.ts = 0; }, same, "mac-1.2.0", 100, false},
      {"tries 0", tries(0), same, "mac-1.2.0", ts, false},
      {"tries 1", tries(1), same, "mac-1.2.0", ts, false},
      {"tries 3", tries(3), same, "mac-1.2.0", ts, true},
      {"tries largest", tries(kMax), same, "mac-1.2.0", ts, true},
      {"same digest only", keep, entryOf(kSha, "mac-1.4.0"), "mac-1.2.0", ts, true},
      {"same version only", keep, entryOf(kOtherSha, "mac-1.3.0"), "mac-1.2.0", ts, true},
      {"other target", keep, entryOf(kOtherSha, "mac-1.4.0"), "mac-1.2.0", ts, false},
      {"empty record fields", [](Attempt& a) { a.sha.clear(); a.latest.clear(); }, entryOf("", ""), "mac-1.2.0", ts, false},
      {"installed", keep, same, "mac-1.3.0", ts, false},
      {"newer installed", keep, same, "mac-1.4.0", ts, false},
      {"recorded version unreadable", [](Attempt& a) { a.latest = "junk"; }, same, "mac-1.2.0", ts, true},
      {"largest now", keep, same, "mac-1.2.0", kMax, false},
  };
  for (const auto& r : rows) {
    Attempt rec = base;
    r.edit(rec);
    // Each row starts from a fresh copy of the base record, so one row's edit cannot reach the
    // next.
    EXPECT_EQ(PVUpdate::guardBlocks(rec, r.entry, r.cur, r.now), r.want) << r.what;
  }
}

// next keeps ts and adds one try, saturating at the largest value, when the record is for the same
// digest or version and now is in [ts, ts+86400] with ts positive; otherwise it starts over at now
// with one try. The digest and version always come from the entry.
TEST(UpdateGuard, NextTable) {
  const int64_t ts = 1'000'000;
  const Entry e = entryOf(kSha, "mac-1.3.0");
  struct Row {
    const char* what;
    int64_t ts, tries;
    std::string sha, latest;
    int64_t now;
    int64_t wantTs, wantTries;
  };
  const Row rows[] = {
      {"empty record", 0, 0, "", "", ts, ts, 1},
      {"tries 1 same target", ts, 1, kSha, "mac-1.3.0", ts + 10, ts, 2},
      {"tries 2", ts, 2, kSha, "mac-1.3.0", ts + 10, ts, 3},
      {"tries 3", ts, 3, kSha, "mac-1.3.0", ts + 86400, ts, 4},
      {"tries largest saturates", ts, kMax, kSha, "mac-1.3.0", ts, ts, kMax},
      {"same version, other digest", ts, 1, kOtherSha, "mac-1.3.0", ts, ts, 2},
      {"other target", ts, 1, kOtherSha, "mac-1.4.0", ts + 10, ts + 10, 1},
      {"window over", ts, 1, kSha, "mac-1.3.0", ts + 86401, ts + 86401, 1},
      {"clock set back", ts, 1, kSha, "mac-1.3.0", ts - 1, ts - 1, 1},
      {"negative ts", -5, 1, kSha, "mac-1.3.0", ts, ts, 1},
  };
  for (const auto& r : rows) {
    Attempt rec;
    rec.ts = r.ts;
    rec.tries = r.tries;
    rec.sha = r.sha;
    rec.latest = r.latest;
    const Attempt n = PVUpdate::next(rec, e, r.now);
    EXPECT_EQ(n.ts, r.wantTs) << r.what;
    EXPECT_EQ(n.tries, r.wantTries) << r.what;
    EXPECT_EQ(n.sha, kSha) << r.what;
    EXPECT_EQ(n.latest, "mac-1.3.0") << r.what;
  }
}

// A missing file, one over 65536 bytes, invalid UTF-8 anywhere (even after the record line) or a
// folder at the name all read as the empty record.
TEST_F(UpdateState, ReadAttemptRefusesHostileFiles) {
  const auto dir = PVUpdate::stateDir("zider-ure");
  ASSERT_TRUE(dir);
  const std::string path = *dir + "/upd-attempt.txt";
  const std::string good = "v1\tab\tmac-1.0.0\t5\t1\n";
  Attempt want;
  want.sha = "ab";
  want.latest = "mac-1.0.0";
  want.ts = 5;
  want.tries = 1;
  EXPECT_EQ(PVUpdate::readAttempt(*dir), Attempt());  // missing
  const std::pair<std::string, bool> rows[] = {
      {good, true},
      {good + std::string(65536 - good.size(), '\n'), true},   // exactly 64 KiB
      {good + std::string(65537 - good.size(), '\n'), false},  // one byte more
      {good + std::string(2 << 20, 'x'), false},
      {"v1\t\xff\tmac-1.0.0\t5\t1\n", false},                  // not UTF-8
      {"v1\tab\tmac-1.0.0\t5\t1\n\xc0\xaf", false},
  };
  for (const auto& [text, readable] : rows) {
    pvtest::WriteText(path, text);
    EXPECT_EQ(PVUpdate::readAttempt(*dir), readable ? want : Attempt()) << text.size();
  }
  // The last row's file is removed so a folder can take its name.
  std::remove(path.c_str());
  ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
  EXPECT_EQ(PVUpdate::readAttempt(*dir), Attempt());
}

TEST_F(UpdateState, WriteBackKeepsTheRecordOrFails) {
  const auto dir = PVUpdate::stateDir("zider-ure");
  ASSERT_TRUE(dir);
  const std::string path = *dir + "/upd-attempt.txt";
  // A malformed record is read as the empty one and written back as such.
  pvtest::WriteText(path, "garbage");
  const Attempt rec = PVUpdate::readAttempt(*dir);
  EXPECT_TRUE(PVUpdate::writeBack(*dir, rec));
  EXPECT_EQ(updtest::ReadText(path), "v1\t\t\t0\t0\n");
  // From the empty record next starts over: ts 1000 and one try for the new target.
  Attempt n = PVUpdate::next(rec, entryOf(kSha, "mac-2.0.0"), 1000);
  EXPECT_TRUE(PVUpdate::writeAttempt(*dir, n));
  EXPECT_EQ(PVUpdate::readAttempt(*dir), n);
  // A folder in its place: the check must not go on.
  std::remove(path.c_str());
  ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
  // writeBack returns false here, and the caller is expected to stop the check on that.
  EXPECT_FALSE(PVUpdate::writeBack(*dir, rec));
  EXPECT_TRUE(S_ISDIR(modeOf(path)));
  // Nothing left beside it by the failed write.
  EXPECT_EQ(pvtest::Run({"ls", "-A", *dir}).out, "upd-attempt.txt\n");
}

// The file is replaced whole (no tail of the longer old text), no temporary file is left beside
// it, and a missing parent folder makes it fail.
TEST_F(UpdateState, WriteAtomicReplacesWholeFiles) {
  const std::string path = dir_ / "f.txt";
  pvtest::WriteText(path, "old and longer");
  EXPECT_TRUE(PVUpdate::writeAtomic(path, "new\n"));
  EXPECT_EQ(updtest::ReadText(path), "new\n");
  EXPECT_EQ(pvtest::Run({"ls", "-A", dir_.path()}).out, "f.txt\n");
  EXPECT_FALSE(PVUpdate::writeAtomic(dir_ / "missing/f.txt", "x"));
}

// A configured stateRoot gives stateRoot/Pravik/app, made with mode 0700; without it an absolute
// XDG_DATA_HOME is used, a relative one is ignored in favour of HOME/.local/share, and with
// neither there is no state folder.
TEST_F(UpdateState, StateDirFromTheEnvironment) {
  const auto made = PVUpdate::stateDir("zider-ure");
  ASSERT_TRUE(made);
  EXPECT_EQ(*made, dir_ / "data/Pravik/zider-ure");
  EXPECT_EQ(modeOf(*made) & 07777, 0700u);

  PVUpdate::Config c = PVUpdate::config();
  c.stateRoot.clear();
  PVUpdate::setConfig(c);
  {
    updtest::EnvVar data("XDG_DATA_HOME", dir_ / "xdg");
    EXPECT_EQ(PVUpdate::stateDir("a"), dir_ / "xdg/Pravik/a");
  }
  {
    updtest::EnvVar data("XDG_DATA_HOME", std::string("relative"));
    updtest::EnvVar home("HOME", dir_.path());
    EXPECT_EQ(PVUpdate::stateDir("a"), dir_ / ".local/share/Pravik/a");
    EXPECT_TRUE(S_ISDIR(modeOf(dir_ / ".local/share/Pravik/a")));
  }
  {
    updtest::EnvVar data("XDG_DATA_HOME", std::nullopt);
    updtest::EnvVar home("HOME", std::nullopt);
    EXPECT_EQ(PVUpdate::stateDir("a"), std::nullopt);
  }
}

// The private root is cacheRoot/Pravik/app/tmp with mode 0700 and is found again on a second call;
// without cacheRoot a relative XDG_CACHE_HOME falls back to HOME/.cache, and a relative HOME gives
// none.
TEST_F(UpdateState, PrivateRootIsMadeOrRefused) {
  const auto made = PVUpdate::privateRoot("zider-ure");
  ASSERT_TRUE(made);
  EXPECT_EQ(*made, root());
  EXPECT_EQ(modeOf(root()) & 07777, 0700u);
  EXPECT_EQ(PVUpdate::privateRoot("zider-ure"), root());  // found again

  PVUpdate::Config c = PVUpdate::config();
  c.cacheRoot.clear();
  PVUpdate::setConfig(c);
  {
    updtest::EnvVar cache("XDG_CACHE_HOME", std::string("relative"));
    updtest::EnvVar home("HOME", dir_.path());
    EXPECT_EQ(PVUpdate::privateRoot("a"), dir_ / ".cache/Pravik/a/tmp");
  }
  {
    updtest::EnvVar cache("XDG_CACHE_HOME", std::nullopt);
    updtest::EnvVar home("HOME", std::string("relative"));
    EXPECT_EQ(PVUpdate::privateRoot("a"), std::nullopt);
  }
}

TEST_F(UpdateState, LogLinesHaveThreeOrFourFields) {
  const int64_t before = std::time(nullptr);
  // The event without detail gives three fields, the one with detail four.
  PVUpdate::log("zider-ure", PVUpdate::Ev::upToDate);
  PVUpdate::log("zider-ure", PVUpdate::Ev::badSignature, "attach=0 apps=2");
  const int64_t after = std::time(nullptr);
  const auto lines = pvtest::Lines(updtest::ReadText(logPath()));
  ASSERT_EQ(lines.size(), 2u);
  // Splits at every tab and keeps empty fields, so a stray trailing tab would show up as an extra
  // field.
  auto fields = [](const std::string& line) {
    std::vector<std::string> out;
    size_t from = 0;
    for (size_t at; (at = line.find('\t', from)) != std::string::npos; from = at + 1) out.push_back(line.substr(from, at - from));
    out.push_back(line.substr(from));
    return out;
  };
  const auto a = fields(lines[0]);
  ASSERT_EQ(a.size(), 3u);
  // The first field is the time in seconds, between the clock readings taken around the two calls.
  EXPECT_GE(std::stoll(a[0]), before);
  EXPECT_LE(std::stoll(a[0]), after);
  EXPECT_EQ(a[1], "zider-ure");
  EXPECT_EQ(a[2], "up-to-date");
  const auto b = fields(lines[1]);
  ASSERT_EQ(b.size(), 4u);
  EXPECT_EQ(b[2], "bad-signature");
  EXPECT_EQ(b[3], "attach=0 apps=2");
  EXPECT_EQ(updtest::ReadText(logPath()).back(), '\n');
  // The log is created readable and writable by its owner only.
  EXPECT_EQ(modeOf(logPath()) & 07777, 0600u);
}

TEST_F(UpdateState, LogRefusesARootItCannotTrust) {
  ASSERT_EQ(pvtest::Run({"mkdir", "-p", dir_ / "cache/Pravik/zider-ure", dir_ / "elsewhere"}).status, 0);
  // The link's target has mode 0700 itself, so the "a link" row fails only because the root is a
  // link.
  chmod((dir_ / "elsewhere").c_str(), 0700);
  struct Row {
    const char* what;
    std::function<void()> plant;
    bool needsRoot;
  };
  const Row rows[] = {
      {"a link", [&] { ASSERT_EQ(symlink((dir_ / "elsewhere").c_str(), root().c_str()), 0); }, false},
      {"mode 0755", [&] { ASSERT_EQ(mkdir(root().c_str(), 0755), 0); chmod(root().c_str(), 0755); }, false},
      {"another user's", [&] { ASSERT_EQ(mkdir(root().c_str(), 0700), 0); ASSERT_EQ(chown(root().c_str(), 4242, 4242), 0); }, true},
  };
  for (const auto& r : rows) {
    if (r.needsRoot && !pvtest::IsRoot()) continue;  // chown needs privilege
    // Each row starts without a private root so the plant creates it afresh.
    pvtest::Run({"rm", "-rf", root()});
    r.plant();
    EXPECT_EQ(PVUpdate::privateRoot("zider-ure"), std::nullopt) << r.what;
    // log also takes a plain string as the event.
    PVUpdate::log("zider-ure", "updated", "x");
    EXPECT_FALSE(pvtest::Exists(logPath())) << r.what;
    EXPECT_FALSE(pvtest::Exists(dir_ / "elsewhere/pvpc-upd-last.txt")) << r.what;
  }
}

// A link at the log's own name is neither written through nor replaced: the target keeps its text
// and the link stays.
TEST_F(UpdateState, LogNeverFollowsALinkInItsPlace) {
  ASSERT_TRUE(PVUpdate::privateRoot("zider-ure"));
  const std::string victim = dir_ / "victim";
  pvtest::WriteText(victim, "keep");
  ASSERT_EQ(symlink(victim.c_str(), logPath().c_str()), 0);
  PVUpdate::log("zider-ure", "updated");
  EXPECT_EQ(updtest::ReadText(victim), "keep");
  EXPECT_TRUE(S_ISLNK(modeOf(logPath())));
}

TEST_F(UpdateState, ASharedTemporaryNameChangesNothing) {
  // Another user's folder where the log once lived, in the shared folder.
  if (!pvtest::IsRoot()) GTEST_SKIP() << "needs root to plant another user's folder";
  const std::string shared = dir_ / "shared";
  // Mode 01777 makes a sticky, world-writable folder in the manner of /tmp.
  ASSERT_EQ(mkdir(shared.c_str(), 01777), 0);
  const std::string planted = shared + "/pvpc-upd-last.txt";
  ASSERT_EQ(mkdir(planted.c_str(), 0777), 0);
  ASSERT_EQ(chown(planted.c_str(), 4242, 4242), 0);
  updtest::EnvVar tmp("TMPDIR", shared);
  PVUpdate::log("zider-ure", "updated", "a->b");
  EXPECT_EQ(pvtest::Lines(updtest::ReadText(logPath())).size(), 1u);
  EXPECT_EQ(pvtest::Run({"ls", "-A", planted}).out, "");
  // The shared folder holds only the planted folder afterwards, so log made nothing there.
  EXPECT_EQ(pvtest::Run({"ls", "-A", shared}).out, "pvpc-upd-last.txt\n");
}

TEST(UpdateEvents, TheTwentyFourWords) {
  namespace Ev = PVUpdate::Ev;
  const std::string words[] = {Ev::updated,     Ev::noManifest, Ev::badFormat,  Ev::badManifestSig, Ev::badJson,
                               Ev::noApp,       Ev::badEntry,   Ev::upToDate,   Ev::loopGuard,      Ev::noPersist,
                               Ev::cancelled,   Ev::net,        Ev::dlStall,    Ev::http,           Ev::dlLength,
                               Ev::dlTooLong,   Ev::badFinalHost, Ev::dlShort,  Ev::dlSha,          Ev::waitIdle,
                               Ev::badSignature, Ev::manualDrag, Ev::handedOff, Ev::runFailed};
  // Each word is followed by one space, so the expected string also ends in a space and the order
  // of the list is checked.
  const std::string joined = [&] {
    std::string s;
    for (const auto& w : words) s += w + " ";
    return s;
  }();
  EXPECT_EQ(joined,
            "updated no-manifest bad-format bad-manifest-sig bad-json no-app bad-entry up-to-date loop-guard "
            "no-persist cancelled net dl-stall http dl-length dl-too-long bad-final-host dl-short dl-sha "
            "wait-idle bad-signature manual-drag handed-off run-failed ");
}
