// pvupdate-tool against hostile archives, tampered bundles and foreign
// programs, with releases made by tools/mkrelease and archives by python3's
// tarfile at test time.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "testutil.h"
#include "update_support.h"

namespace fs = std::filesystem;
using pvtest::RunResult;
using pvtest::ReadText;
using pvtest::RunTool;
using pvtest::Sha256;
using pvtest::Snapshot;
using pvtest::kPython;
using pvtest::kUpdateTool;
using pvtest::updateKeys;
using pvtest::TempDir;

namespace {

// The download folder under root that holds mnt and the archive. The detach tests show that a mnt
// under a folder named otherwise is refused.
const std::string kDownload = "pvpc-upd-TEST00000000";

class UpdateTool : public ::testing::Test {
 protected:
  // Lays out root/<download>/ with the mnt and archive paths inside it, plus an outside tree with
  // victim.txt for any escape to hit. mnt itself is not created here: attach makes it, and
  // mntEmpty counts a missing mnt as empty.
  void SetUp() override {
    PV_REQUIRE_TOOLS("openssl", "zstd", "tar", "sha256sum");
    ASSERT_FALSE(updateKeys().codePub.empty()) << "python3-cryptography missing";
    root = tmp / "root";
    fs::create_directories(root + "/" + kDownload);
    fs::create_directories(tmp / "outside/dir");
    pvtest::WriteText(tmp / "outside/victim.txt", "untouched\n");
    // Root is kept at 0700 because detach refuses a root with any other mode, as a later test
    // checks.
    chmod(root.c_str(), 0700);
    mnt = root + "/" + kDownload + "/mnt";
    archive = root + "/" + kDownload + "/update.tar.zst";
  }

  // An archive of the entries (JSON) in the order given.
  void makeArchive(const std::string& spec, const std::string& kind = "zstd") {
    // --subst OUT=... replaces $OUT in a spec with the absolute path of tmp/outside, so the
    // absolute-path row points at a real folder beside the staging.
    RunResult r = pvtest::Run({kPython, pvtest::kUpdateFixtures, "archive", archive, spec, "--kind", kind, "--subst", "OUT=" + (tmp / "outside")});
    ASSERT_EQ(r.status, 0) << r.err;
  }

  // Runs attach with the archive's current SHA-256 unless a digest is given. Extra flags go before
  // the two paths, stderr is kept in last for failure messages, and the exit status is returned.
  int attach(std::vector<std::string> extra = {}, const std::string& digest = "") {
    std::vector<std::string> args{"attach", "--sha256", digest.empty() ? Sha256(archive) : digest};
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back(mnt);
    args.push_back(archive);
    RunResult r = RunTool(args);
    last = r.err;
    return r.status;
  }

  bool mntEmpty() { return !fs::exists(mnt) || fs::is_empty(mnt); }

  TempDir tmp;
  std::string root, mnt, archive, last;
};

// One hostile archive: a label for the trace, the entries as JSON for the fixture script, and the
// status attach must give.
struct ArchiveRow {
  const char* label;
  const char* spec;
  int code;
};

// One bundle folder, then the entry under test.
const ArchiveRow kArchiveRows[] = {
    {"absolute path", R"([{"name":"B.app/","type":"dir"},{"name":"$OUT/abs.txt","text":"x"}])", 2},
    {"dot-dot", R"([{"name":"B.app/","type":"dir"},{"name":"../x.txt","text":"x"}])", 2},
    {"dot-dot inside", R"([{"name":"a.app/","type":"dir"},{"name":"a.app/../../x.txt","text":"x"}])", 2},
    {"link to /etc", R"([{"name":"B.app/","type":"dir"},{"name":"B.app/etc","type":"link","target":"/etc"}])", 2},
    {"link out through ..",
     R"([{"name":"B.app/","type":"dir"},{"name":"B.app/up","type":"link","target":"../../../outside"}])", 2},
    {"link to the staging itself", R"([{"name":"B.app/","type":"dir"},{"name":"B.app/up","type":"link","target":".."}])", 2},
    {"file below a link",
     R"([{"name":"B.app/","type":"dir"},{"name":"B.app/d/","type":"dir"},{"name":"B.app/l","type":"link","target":"d"},
        {"name":"B.app/l/x.txt","text":"x"}])", 2},
    {"link below a link",
     R"([{"name":"B.app/","type":"dir"},{"name":"B.app/d/","type":"dir"},{"name":"B.app/l","type":"link","target":"d"},
        {"name":"B.app/l/m","type":"link","target":"."}])", 2},
    {"link leaving through an unpacked link",
     R"([{"name":"B.app/","type":"dir"},{"name":"B.app/d/","type":"dir"},{"name":"B.app/d/e/","type":"dir"},
        {"name":"B.app/d/e/l","type":"link","target":"../.."},{"name":"B.app/x","type":"link","target":"d/e/l/../.."}])", 2},
    {"link made to leave by a later link",
     R"([{"name":"B.app/","type":"dir"},{"name":"B.app/x","type":"link","target":"p/q/a/../../.."},
        {"name":"B.app/p/","type":"dir"},{"name":"B.app/p/q/","type":"dir"},{"name":"B.app/p/q/a","type":"link","target":".."}])", 2},
    {"link loop past 40 steps",
     R"([{"name":"B.app/","type":"dir"},{"name":"B.app/a","type":"link","target":"b"},{"name":"B.app/b","type":"link","target":"a"}])", 2},
    {"hard link",
     R"([{"name":"B.app/","type":"dir"},{"name":"B.app/f","text":"x"},{"name":"B.app/h","type":"hardlink","target":"B.app/f"}])", 2},
    {"device", R"([{"name":"B.app/","type":"dir"},{"name":"B.app/tty","type":"chr"}])", 2},
    {"fifo", R"([{"name":"B.app/","type":"dir"},{"name":"B.app/p","type":"fifo"}])", 2},
    {"setuid", R"([{"name":"B.app/","type":"dir"},{"name":"B.app/s","text":"x","mode":2541}])", 2},
    {"setgid", R"([{"name":"B.app/","type":"dir"},{"name":"B.app/s","text":"x","mode":1517}])", 2},
    {"sticky folder", R"([{"name":"B.app/","type":"dir"},{"name":"B.app/t/","type":"dir","mode":1005}])", 2},
    {"group-writable", R"([{"name":"B.app/","type":"dir"},{"name":"B.app/w","text":"x","mode":436}])", 2},
    {"other-writable folder", R"([{"name":"B.app/","type":"dir","mode":511}])", 2},
    {"path twice", R"([{"name":"B.app/","type":"dir"},{"name":"B.app/f","text":"a"},{"name":"B.app/f","text":"b"}])", 2},
    {"file over a folder", R"([{"name":"B.app/d/x","text":"a"},{"name":"B.app/d","text":"b"}])", 2},
    {"non-UTF-8 name", R"([{"name":"B.app/","type":"dir"},{"name":"B.app/\udcff","text":"x"}])", 2},
    {"control character", R"([{"name":"B.app/","type":"dir"},{"name":"B.app/a\nb","text":"x"}])", 2},
};

// Every row must give its status (2 for each entry here), leave the snapshot as it was and keep
// mnt empty. mnt is then removed so the next row starts without one.
TEST_F(UpdateTool, HostileArchivesAreRefusedAndNothingOutsideMntChanges) {
  for (const ArchiveRow& row : kArchiveRows) {
    SCOPED_TRACE(row.label);
    makeArchive(row.spec);
    const std::string before = Snapshot(tmp.path(), mnt);
    EXPECT_EQ(attach(), row.code) << last;
    EXPECT_EQ(Snapshot(tmp.path(), mnt), before);
    EXPECT_TRUE(mntEmpty());
    fs::remove_all(mnt);
  }
}

TEST_F(UpdateTool, LinksInsideTheirBundleAndATopLevelLinkAreAccepted) {
  // Every link here resolves inside B.app. d/e/l climbs to B.app itself, so y names B.app/d. z
  // names later/x, a path that never appears, and is still accepted. A top-level link to a sibling
  // bundle is allowed too. In the refused "link leaving through an unpacked link" row, the extra
  // ../.. after l climbs past B.app instead.
  makeArchive(R"([{"name":"B.app/","type":"dir"},{"name":"B.app/d/","type":"dir"},{"name":"B.app/d/e/","type":"dir"},
                  {"name":"B.app/d/e/l","type":"link","target":"../.."},{"name":"B.app/y","type":"link","target":"d/e/l/d"},
                  {"name":"B.app/z","type":"link","target":"later/x"},{"name":"B.app/later/","type":"dir"},
                  {"name":"real.app/","type":"dir"},{"name":"Pravik Image.app","type":"link","target":"real.app"}])");
  EXPECT_EQ(attach(), 0) << last;
  // The link target is kept exactly as written in the archive.
  EXPECT_EQ(fs::read_symlink(mnt + "/B.app/d/e/l"), "../..");
  EXPECT_TRUE(fs::is_symlink(mnt + "/Pravik Image.app"));
}

TEST_F(UpdateTool, MkreleaseRefusesAReleaseTheToolWouldRefuse) {
  const std::string b = tmp / "bundle";
  // Four MiB of zeros compress far beyond the ratio limit, so mkrelease must fail and write no
  // manifest.
  pvtest::MakeBundle(b);
  pvtest::WriteBytes(b + "/share/zeros", std::vector<uint8_t>(1 << 22));
  RunResult r = pvtest::ReleaseBundle(b, tmp / "out");
  EXPECT_NE(r.status, 0);
  EXPECT_FALSE(fs::exists(tmp / "out/update/v1"));
}

TEST_F(UpdateTool, LimitsGiveThree) {
  // The archive has three entries, counting the folder. A limit of 2 gives status 3 and leaves mnt
  // empty; a limit of 3 unpacks.
  makeArchive(R"([{"name":"B.app/","type":"dir"},{"name":"B.app/a","text":"1"},{"name":"B.app/b","text":"2"}])");
  EXPECT_EQ(attach({"--max-entries", "2"}), 3) << last;
  EXPECT_TRUE(mntEmpty());
  EXPECT_EQ(attach({"--max-entries", "3"}), 0) << last;
  fs::remove_all(mnt);

  // 4 MiB of zeros pack into a few hundred bytes.
  makeArchive(R"([{"name":"B.app/","type":"dir"},{"name":"B.app/zeros","zeros":4194304}])");
  // The zeros exceed the default ratio limit, so the status is 3 again.
  EXPECT_EQ(attach(), 3) << last;
  EXPECT_TRUE(mntEmpty());
}

// A write that fails for the place rather than the archive (a file-size
// limit below the tool's own, a full or read-only file system) has its own
// status, so that no one takes a full disk for a forged release; MNT is
// left empty. The file systems are mounted in a mount namespace of their
// own where the machine allows it.
TEST_F(UpdateTool, AWriteThatFailsForRoomGivesFive) {
  PV_REQUIRE_TOOLS("prlimit");
  // 300000 random bytes barely compress, so the file is written at nearly full size, above both
  // the 100000-byte prlimit and the 64k tmpfs.
  makeArchive(R"([{"name":"B.app/","type":"dir"},{"name":"B.app/big","random":300000}])");
  const std::string sha = Sha256(archive);
  RunResult r = pvtest::Run({"prlimit", "--fsize=100000", kUpdateTool, "attach", "--sha256", sha, mnt, archive});
  EXPECT_EQ(r.status, 5) << r.err;
  EXPECT_TRUE(mntEmpty());
  // A probe: if a mount in a new namespace fails here, the tmpfs cases are skipped with a note.
  // The probe mount lasts only as long as that unshare.
  const bool mounts = pvtest::Run({"unshare", "-m", "mount", "-t", "tmpfs", "tmpfs", mnt.c_str()}).status == 0;
  for (const char* options : {"size=64k,mode=0700", "ro,mode=0700"}) {
    SCOPED_TRACE(options);
    if (!mounts) {
      std::printf("no mount namespace here: the %s file system is not tried\n", options);
      continue;
    }
    fs::create_directories(mnt);
    const std::string sub = mnt + "/sub";
    // The values reach sh as $1 to $6, with "sh" as $0, so no path is spliced into the script
    // text. The tmpfs covers mnt and the tool unpacks into sub beneath it, so every write lands on
    // the small or read-only file system.
    r = pvtest::Run({"unshare", "-m", "sh", "-c",
                     "mount -t tmpfs -o \"$1\" tmpfs \"$2\" && exec \"$3\" attach --sha256 \"$4\" \"$5\" \"$6\"", "sh",
                     options, mnt, kUpdateTool, sha, sub, archive});
    EXPECT_EQ(r.status, 5) << r.err;
    fs::remove_all(mnt);
  }
  // The same archive under the tool's own limit.
  EXPECT_EQ(attach(), 0) << last;
}

TEST_F(UpdateTool, OnlyAWholeZstdTarIsRead) {
  const char* spec = R"([{"name":"B.app/","type":"dir"},{"name":"B.app/f","random":200000}])";
  // Gzip, zip and uncompressed tars all give 1, as does anything else that is not a whole zstd
  // tar.
  for (const char* kind : {"gzip", "zip", "plain"}) {
    SCOPED_TRACE(kind);
    makeArchive(spec, kind);
    EXPECT_EQ(attach(), 1) << last;
    EXPECT_TRUE(mntEmpty());
  }
  makeArchive(spec);
  // attach() hashes the cut file, so the digest matches and the refusal must come from reading it.
  fs::resize_file(archive, fs::file_size(archive) / 2);
  EXPECT_EQ(attach(), 1) << last;
  EXPECT_TRUE(mntEmpty());
  // An empty file is refused in the same way.
  pvtest::WriteText(archive, "");
  EXPECT_EQ(attach(), 1) << last;
}

TEST_F(UpdateTool, EveryByteCountsForTheDigest) {
  makeArchive(R"([{"name":"B.app/","type":"dir"},{"name":"B.app/f","text":"x"}])");
  const std::string good = Sha256(archive);
  std::string other = good;
  // Changing the first hex digit yields a digest that cannot match, so the status is 4.
  other[0] = other[0] == '0' ? '1' : '0';
  EXPECT_EQ(attach({}, other), 4) << last;
  EXPECT_TRUE(mntEmpty());
  // Bytes after the tar's end are part of the download too: here a second
  // zstd frame that the tar reader never asks for.
  ASSERT_EQ(pvtest::Run({"/bin/sh", "-c", "head -c 1048576 /dev/urandom | zstd -q -c >> \"$0\"", archive}).status, 0);
  // The digest taken before the append no longer matches, so the trailing frame is hashed. With
  // the new digest the same file unpacks.
  EXPECT_EQ(attach({}, good), 4) << last;
  EXPECT_EQ(attach(), 0) << last;
}

TEST_F(UpdateTool, RefusedArgumentsGiveSixtyFour) {
  makeArchive(R"([{"name":"B.app/","type":"dir"}])");
  // Each of these gives 64: a digest not in SHA-256 form, an entry limit of 100001, a ratio of 5,
  // an unknown command, and a flag with no value. A mnt that already holds a file also gives 64,
  // and the file is left in place.
  EXPECT_EQ(RunTool({"attach", "--sha256", "ABC", mnt, archive}).status, 64);
  EXPECT_EQ(RunTool({"attach", "--sha256", Sha256(archive), "--max-entries", "100001", mnt, archive}).status, 64);
  EXPECT_EQ(RunTool({"attach", "--sha256", Sha256(archive), "--max-ratio", "5", mnt, archive}).status, 64);
  EXPECT_EQ(RunTool({"frobnicate"}).status, 64);
  EXPECT_EQ(RunTool({"verify", "--key"}).status, 64);
  fs::create_directories(mnt);
  pvtest::WriteText(mnt + "/left", "x");
  EXPECT_EQ(attach(), 64) << "a MNT with something in it";
  EXPECT_TRUE(fs::exists(mnt + "/left"));
}

TEST_F(UpdateTool, ARelease0755And0644UnpacksReadOnlyAndVerifies) {
  const std::string b = tmp / "bundle";
  pvtest::MakeBundle(b);
  RunResult r = pvtest::ReleaseBundle(b, tmp / "out");
  ASSERT_EQ(r.status, 0) << r.err;
  // Only the archive is taken from mkrelease's download tree, copied to where attach expects it.
  fs::copy_file(tmp / "out/dl/zider-ure/Pravik Image 1.5.0.tar.zst", archive);
  // The tool sets umask 077 itself; the modes must come from the archive.
  r = pvtest::Run({"/bin/sh", "-c", "umask 077; exec \"$0\" attach --sha256 \"$1\" \"$2\" \"$3\"", kUpdateTool, Sha256(archive), mnt, archive});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string app = mnt + "/Pravik Image.app";
  struct stat st;
  // Everything arrives without write bits, so 0755 and 0644 in the bundle read back as 0555 and
  // 0444.
  lstat((app + "/bin/pravik-image").c_str(), &st);
  EXPECT_EQ(st.st_mode & 07777, 0555u);
  lstat((app + "/share/doc/README").c_str(), &st);
  EXPECT_EQ(st.st_mode & 07777, 0444u);
  lstat((app + "/share").c_str(), &st);
  EXPECT_EQ(st.st_mode & 07777, 0555u);
  // The unpacked bundle passes verify with the code key and passes assess, and display prints its
  // three header lines.
  EXPECT_EQ(RunTool({"verify", "--key", updateKeys().codePub, app}).status, 0);
  EXPECT_EQ(RunTool({"assess", app}).status, 0);
  r = RunTool({"display", app});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "Identifier=com.pravikpc.image\nTeamIdentifier=AB12CD34EF\nVersion=mac-1.5.0\n");
  // The manifest names the archive with its digest and size.
  const std::string manifest = ReadText(tmp / "out/update/v1");
  // The manifest starts with the "PVUPD1 " tag and records the digest of the exact archive attach
  // took.
  EXPECT_EQ(manifest.compare(0, 7, "PVUPD1 "), 0);
  EXPECT_NE(manifest.find("\"sha256\": \"" + Sha256(archive) + "\""), std::string::npos);
  EXPECT_NE(manifest.find("\"key\": \"zider-ure/Pravik Image 1.5.0.tar.zst\""), std::string::npos);
}

TEST_F(UpdateTool, AReleaseIsOptionalUnlessAMinimumIsNamed) {
  const std::string b = tmp / "bundle";
  pvtest::MakeBundle(b);
  struct {
    std::vector<std::string> extra;
    const char* min;
  } rows[] = {{{}, "mac-0.0.0"}, {{"--min-supported", "mac-1.5.0"}, "mac-1.5.0"}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.min);
    // Cleared so that each row reads only its own manifest.
    fs::remove_all(tmp / "out");
    RunResult r = pvtest::ReleaseBundle(b, tmp / "out", "mac-1.5.0", row.extra);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string manifest = ReadText(tmp / "out/update/v1");
    EXPECT_NE(manifest.find(std::string("\"min_supported\": \"") + row.min + "\""), std::string::npos) << manifest;
  }
}

// A release cut short unpacks far less than its entries announce; that is
// damage, not a packing bomb.
TEST_F(UpdateTool, ATruncatedReleaseIsDamagedNotALimit) {
  const std::string b = tmp / "bundle";
  pvtest::MakeBundle(b);
  // Hex digits of a simple sequence pack to about half: a whole release
  // stays within the ratio, a cut one does not.
  std::string hex(400000, '0');
  // Each step of a 32-bit linear congruential sequence picks a digit from its top four bits. The
  // text is therefore the same on every run and compresses only partly.
  uint32_t x = 1;
  for (char& ch : hex) ch = "0123456789abcdef"[(x = x * 1664525u + 1013904223u) >> 28];
  pvtest::WriteText(b + "/share/words", hex);
  RunResult r = pvtest::ReleaseBundle(b, tmp / "out");
  ASSERT_EQ(r.status, 0) << r.err;
  fs::copy_file(tmp / "out/dl/zider-ure/Pravik Image 1.5.0.tar.zst", archive);
  const std::string whole = Sha256(archive);
  // The archive is cut to 90, 30 and 10 percent of its size and attached with the whole file's
  // digest. Each cut must give 1, damage, rather than 4 for the digest or 3 for a limit.
  for (const double part : {0.9, 0.3, 0.1}) {
    SCOPED_TRACE(part);
    // overwrite_existing is needed because the previous part's archive is still in place.
    fs::copy_file(tmp / "out/dl/zider-ure/Pravik Image 1.5.0.tar.zst", archive, fs::copy_options::overwrite_existing);
    fs::resize_file(archive, static_cast<uintmax_t>(static_cast<double>(fs::file_size(archive)) * part));
    EXPECT_EQ(attach({}, whole), 1) << last;
    EXPECT_TRUE(mntEmpty());
  }
}

TEST_F(UpdateTool, TheInstalledBuildIsABundleThatShipsAndVerifies) {
  const std::string b = tmp / "Pravik Image.app";
  // Installs this build, stripped, with the bundle path as the prefix.
  RunResult r = pvtest::Run({PV_CMAKE, "--install", PV_BINARY_DIR, "--strip", "--prefix", b});
  ASSERT_EQ(r.status, 0) << r.err;
  for (const char* f : {"bin/pravik-img", "libexec/pvupdate-tool", "share/doc/pravik-image/README.md"})
    EXPECT_TRUE(fs::is_regular_file(b + "/" + f)) << f;
  r = pvtest::ReleaseBundle(b, tmp / "out");
  // A release the tool would refuse is not made at all.
  if (r.status != 0 && r.err.find("4 times") != std::string::npos) {
    EXPECT_FALSE(fs::exists(tmp / "out/update/v1"));
    GTEST_SKIP() << "this build's programs (sanitizer, no optimisation) pack beyond the ratio limit";
  }
  ASSERT_EQ(r.status, 0) << r.err;
  fs::copy_file(tmp / "out/dl/zider-ure/Pravik Image 1.5.0.tar.zst", archive);
  ASSERT_EQ(attach(), 0) << last;
  const std::string app = mnt + "/Pravik Image.app";
  EXPECT_EQ(RunTool({"verify", "--key", updateKeys().codePub, app}).status, 0);
  // The viewer's program is there once the viewer builds.
  EXPECT_EQ(RunTool({"assess", app}).status, fs::exists(b + "/bin/pravik-image") ? 0 : 1);
}

// A signed bundle, then one change made to it.
struct TamperRow {
  const char* label;
  // Receives the bundle path and the temporary root. code is the status verify must give: 3 when
  // the contents differ from the list, 2 when the signature fails, and 1 when the list, key or
  // signature is malformed.
  std::function<void(const std::string& bundle, const std::string& tmp)> change;
  int code;
};

// Rewrites the list and signs it again with the given key through the fixture script. The chmod
// makes the list writable before it is overwritten.
void resign(const std::string& b, const std::string& list, const std::string& key) {
  chmod((b + "/.pvsign/list").c_str(), 0644);
  pvtest::WriteText(b + "/.pvsign/list", list);
  ASSERT_EQ(pvtest::Run({kPython, pvtest::kUpdateFixtures, "sign", key, b + "/.pvsign/list", b + "/.pvsign/list.sig"}).status, 0);
}

// Replaces only the first occurrence; if from is absent, s comes back unchanged.
std::string replaced(std::string s, const std::string& from, const std::string& to) {
  size_t at = s.find(from);
  if (at != std::string::npos) s.replace(at, from.size(), to);
  return s;
}

// Adding owner write bits still gives 0, while group write on one folder gives 3.
const TamperRow kTamperRows[] = {
    {"untouched", [](const std::string&, const std::string&) {}, 0},
    {"owner write bits added", [](const std::string& b, const std::string&) { pvtest::Run({"chmod", "-R", "u+w", b}); }, 0},
    {"a byte changed", [](const std::string& b, const std::string&) {
       // Overwrites the byte at offset 2 in place; opening for both input and output keeps the
       // rest of the file.
       std::fstream f(b + "/share/doc/README", std::ios::in | std::ios::out | std::ios::binary);
       f.seekp(2);
       f.put('X');
     }, 3},
    {"a file added", [](const std::string& b, const std::string&) { pvtest::WriteText(b + "/bin/extra", "x"); }, 3},
    {"a folder added", [](const std::string& b, const std::string&) { fs::create_directory(b + "/more"); }, 3},
    {"a file removed", [](const std::string& b, const std::string&) { fs::remove(b + "/share/doc/README"); }, 3},
    {"a mode changed", [](const std::string& b, const std::string&) { chmod((b + "/bin/pravik-image").c_str(), 0644); }, 3},
    {"group write added", [](const std::string& b, const std::string&) { chmod((b + "/share").c_str(), 0775); }, 3},
    {"a file turned into a link", [](const std::string& b, const std::string&) {
       fs::remove(b + "/share/doc/README");
       fs::create_symlink("../../bin/pravik-image", b + "/share/doc/README");
     }, 3},
    {"a link retargeted", [](const std::string& b, const std::string&) {
       fs::remove(b + "/doc");
       fs::create_symlink("share", b + "/doc");
     }, 3},
    {"something extra in .pvsign", [](const std::string& b, const std::string&) { pvtest::WriteText(b + "/.pvsign/x", ""); }, 3},
    {"the list edited after signing", [](const std::string& b, const std::string&) {
       std::string list = ReadText(b + "/.pvsign/list");
       chmod((b + "/.pvsign/list").c_str(), 0644);
       // The list is changed without re-signing, so the signature fails and the status is 2.
       pvtest::WriteText(b + "/.pvsign/list", replaced(list, "mac-1.5.0", "mac-1.6.0"));
     }, 2},
    {"signed by the manifest key",
     [](const std::string& b, const std::string&) { resign(b, ReadText(b + "/.pvsign/list"), updateKeys().manifest); }, 2},
    {"signed by a third key",
     [](const std::string& b, const std::string&) { resign(b, ReadText(b + "/.pvsign/list"), updateKeys().other); }, 2},
    {"CRLF list", [](const std::string& b, const std::string&) {
       // This list is re-signed with the right key, so the signature holds; the CRLF line ends
       // alone make it malformed.
       std::string list = ReadText(b + "/.pvsign/list"), crlf;
       for (char c : list) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
       resign(b, crlf, updateKeys().code);
     }, 1},
    {"unsorted list", [](const std::string& b, const std::string&) {
       std::string list = ReadText(b + "/.pvsign/list");
       // List lines are tab-separated fields, and this one is for bin. Moving it to the end breaks
       // the order while the signature stays valid.
       std::string bin = "d\t0755\tbin\n";
       list = replaced(list, bin, "");
       resign(b, list + bin, updateKeys().code);
     }, 1},
    {"a list link leaving the bundle", [](const std::string& b, const std::string&) {
       // Replaces a link's recorded entry with one that leaves the bundle, then signs the list
       // properly.
       resign(b, replaced(ReadText(b + "/.pvsign/list"), "l\tshare/doc\tdoc", "l\t../x\tdoc"), updateKeys().code);
     }, 1},
    {".pvsign as a link", [](const std::string& b, const std::string& tmp) {
       // .pvsign is moved to tmp/sig and replaced by a link to it. The test loop removes tmp/sig
       // after each row.
       fs::rename(b + "/.pvsign", tmp + "/sig");
       fs::create_symlink(tmp + "/sig", b + "/.pvsign");
     }, 1},
    {"signature cut short", [](const std::string& b, const std::string&) {
       std::string sig = ReadText(b + "/.pvsign/list.sig");
       chmod((b + "/.pvsign/list.sig").c_str(), 0644);
       // Drops the first character of the signature.
       pvtest::WriteText(b + "/.pvsign/list.sig", sig.substr(1));
     }, 1},
    {"no list", [](const std::string& b, const std::string&) { fs::remove(b + "/.pvsign/list"); }, 1},
};

// Each row starts from a fresh bundle signed with the code key, so no change carries into the next
// row.
TEST_F(UpdateTool, TamperedBundlesFailVerification) {
  for (const TamperRow& row : kTamperRows) {
    SCOPED_TRACE(row.label);
    const std::string b = tmp / "bundle.app";
    fs::remove_all(b);
    pvtest::MakeBundle(b);
    ASSERT_EQ(pvtest::SignBundle(b, updateKeys().code).status, 0);
    row.change(b, tmp.path());
    RunResult r = RunTool({"verify", "--key", updateKeys().codePub, b});
    EXPECT_EQ(r.status, row.code) << r.err;
    fs::remove_all(tmp / "sig");
  }
}

TEST_F(UpdateTool, VerifyRefusesAMalformedOrForeignKey) {
  const std::string b = tmp / "bundle.app";
  pvtest::MakeBundle(b);
  ASSERT_EQ(pvtest::SignBundle(b, updateKeys().code).status, 0);
  // An empty key, a key missing its first character and a key with "=" appended are malformed and
  // give 1. Another valid key fails the signature and gives 2.
  EXPECT_EQ(RunTool({"verify", "--key", "", b}).status, 1);
  EXPECT_EQ(RunTool({"verify", "--key", updateKeys().codePub.substr(1), b}).status, 1);
  EXPECT_EQ(RunTool({"verify", "--key", updateKeys().codePub + "=", b}).status, 1);
  EXPECT_EQ(RunTool({"verify", "--key", updateKeys().otherPub, b}).status, 2);
  EXPECT_EQ(RunTool({"verify", "--key", updateKeys().codePub, b}).status, 0);
}

TEST_F(UpdateTool, DisplayPrintsTheHeaderLinesAsWritten) {
  const std::string b = tmp / "bundle.app";
  pvtest::MakeBundle(b);
  // The team value keeps its trailing space, and display prints it unchanged.
  RunResult r = pvtest::SignBundle(b, updateKeys().code, "mac-1.4.0",
                                   {"--team", "AB12CD34EF ", "--identifier", "com.other.app"});
  ASSERT_EQ(r.status, 0) << r.err;
  r = RunTool({"display", b});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "Identifier=com.other.app\nTeamIdentifier=AB12CD34EF \nVersion=mac-1.4.0\n");
  // Without the list, or without any bundle, display gives 1.
  fs::remove(b + "/.pvsign/list");
  EXPECT_EQ(RunTool({"display", b}).status, 1);
  EXPECT_EQ(RunTool({"display", tmp / "nothing"}).status, 1);
}

struct AssessRow {
  const char* label;
  // code is the status assess must give.
  std::function<void(const std::string& program)> make;
  int code;
};

// Overwrites one byte at offset at; opening in|out does not truncate the file.
void patchByte(const std::string& path, long at, unsigned char value) {
  std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
  f.seekp(at);
  f.put(static_cast<char>(value));
}

// Each refused row differs from the accepted copy of /bin/true in one way: a script, an ELF header
// byte changed to another machine, class or file type, a link, no execute bits, or no file at all.
const AssessRow kAssessRows[] = {
    {"this machine's program", [](const std::string& p) { fs::copy_file("/bin/true", p); }, 0},
    {"a script", [](const std::string& p) { pvtest::WriteText(p, "#!/bin/sh\nexit 0\n"); }, 1},
    {"another machine's program", [](const std::string& p) {
       fs::copy_file("/bin/true", p);
       patchByte(p, 18, 183);  // EM_AARCH64 where x86-64 runs, and the reverse would not matter
       patchByte(p, 19, 0);
     }, 1},
    {"another class", [](const std::string& p) {
       fs::copy_file("/bin/true", p);
       patchByte(p, 4, 1);  // ELFCLASS32
     }, 1},
    {"an object file", [](const std::string& p) {
       fs::copy_file("/bin/true", p);
       patchByte(p, 16, 1);  // ET_REL
     }, 1},
    {"a link to a program", [](const std::string& p) { fs::create_symlink("/bin/true", p); }, 1},
    {"not executable", [](const std::string& p) {
       fs::copy_file("/bin/true", p);
       chmod(p.c_str(), 0644);
     }, 1},
    {"missing", [](const std::string&) {}, 1},
};

TEST_F(UpdateTool, AssessTakesOnlyAProgramThisMachineRuns) {
  for (const AssessRow& row : kAssessRows) {
    SCOPED_TRACE(row.label);
    const std::string b = tmp / "a.app";
    fs::remove_all(b);
    fs::create_directories(b + "/bin");
    const std::string p = b + "/bin/pravik-image";
    row.make(p);
    // Only the row meant to pass gets 0755, so its copy is surely executable. Links are left alone
    // because chmod would follow them to /bin/true.
    if (fs::exists(fs::symlink_status(p)) && !fs::is_symlink(p) && row.code == 0) chmod(p.c_str(), 0755);
    EXPECT_EQ(RunTool({"assess", b}).status, row.code);
  }
  // A bin folder that is itself a link is refused, even though the program behind it would pass.
  fs::create_directories(tmp / "real.app/bin");
  fs::copy_file("/bin/true", tmp / "real.app/bin/pravik-image");
  fs::remove_all(tmp / "a.app");
  fs::create_directories(tmp / "a.app");
  fs::create_symlink(tmp / "real.app/bin", tmp / "a.app/bin");
  EXPECT_EQ(RunTool({"assess", tmp / "a.app"}).status, 1) << "bin as a link";
}

TEST_F(UpdateTool, DetachRemovesOnlyTheStagingNeverThroughALink) {
  // A staging holding read-only folders and a link to a folder outside.
  const std::string out = tmp / "outside/dir";
  // The outside folder and its file are made read-only, and links inside the staging point at that
  // folder.
  pvtest::WriteText(out + "/keep.txt", "keep");
  chmod((out + "/keep.txt").c_str(), 0444);
  chmod(out.c_str(), 0555);
  fs::create_directories(mnt + "/B.app/sub");
  fs::create_symlink(out, mnt + "/B.app/outside");
  fs::create_symlink(out, mnt + "/top-link");
  chmod((mnt + "/B.app/sub").c_str(), 0555);
  chmod((mnt + "/B.app").c_str(), 0555);
  // mnt and the folders below it are read-only, so detach has to add write bits to empty them. The
  // outside folder must keep its 0555 mode, so no chmod may go through a link.
  chmod(mnt.c_str(), 0500);
  const std::string before = Snapshot(tmp / "outside", "");
  RunResult r = RunTool({"detach", mnt});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(fs::exists(fs::symlink_status(mnt)));
  // Nothing outside changed, including keep.txt.
  EXPECT_EQ(Snapshot(tmp / "outside", ""), before);
  struct stat st;
  lstat(out.c_str(), &st);
  EXPECT_EQ(st.st_mode & 07777, 0555u);
  // Detaching a mnt that is already absent still gives 0.
  EXPECT_EQ(RunTool({"detach", mnt}).status, 0) << "absent";
}

TEST_F(UpdateTool, DetachActsOnlyOnMntOfADownloadFolderInAPrivateRoot) {
  fs::create_directories(mnt);
  // Each of these gives 64: the download folder itself, a mnt outside root, a mnt under a folder
  // not named as a download, a root that is not 0700, and a download folder that is a link. All
  // the targets survive, and the real mnt is removed afterwards.
  EXPECT_EQ(RunTool({"detach", root + "/" + kDownload}).status, 64);
  EXPECT_EQ(RunTool({"detach", tmp / "outside/mnt"}).status, 64);
  fs::create_directories(root + "/other/mnt");
  EXPECT_EQ(RunTool({"detach", root + "/other/mnt"}).status, 64);
  chmod(root.c_str(), 0755);
  EXPECT_EQ(RunTool({"detach", mnt}).status, 64) << "root not 0700";
  chmod(root.c_str(), 0700);
  // The download folder as a link to another one.
  fs::create_directories(tmp / "elsewhere/mnt");
  fs::create_symlink(tmp / "elsewhere", root + "/pvpc-upd-LINK00000000");
  EXPECT_EQ(RunTool({"detach", root + "/pvpc-upd-LINK00000000/mnt"}).status, 64);
  EXPECT_TRUE(fs::exists(tmp / "elsewhere/mnt"));
  EXPECT_TRUE(fs::exists(mnt));
  EXPECT_EQ(RunTool({"detach", mnt}).status, 0);
}

TEST_F(UpdateTool, ExchangeSwapsTwoFoldersOrChangesNothing) {
  fs::create_directories(tmp / "a");
  fs::create_directories(tmp / "b");
  pvtest::WriteText(tmp / "a/x", "a");
  pvtest::WriteText(tmp / "b/x", "b");
  // Swaps the two folders' contents; a missing side gives 1 and leaves the other folder as it was.
  EXPECT_EQ(RunTool({"exchange", tmp / "a", tmp / "b"}).status, 0);
  EXPECT_EQ(ReadText(tmp / "a/x"), "b");
  EXPECT_EQ(ReadText(tmp / "b/x"), "a");
  EXPECT_EQ(RunTool({"exchange", tmp / "missing", tmp / "b"}).status, 1);
  EXPECT_EQ(ReadText(tmp / "b/x"), "a");
}

}  // namespace
