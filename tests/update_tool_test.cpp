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

namespace fs = std::filesystem;
using pvtest::RunResult;
using pvtest::TempDir;

namespace {

const std::string kTool = PV_UPDATE_TOOL;
const std::string kPython = PV_PYTHON;
const std::string kMkrelease = std::string(PV_SOURCE_DIR) + "/tools/mkrelease";
const std::string kFixtures = std::string(PV_SOURCE_DIR) + "/tests/support/update_fixtures.py";
const std::string kDownload = "pvpc-upd-TEST00000000";

std::string sha256(const std::string& path) { return pvtest::Run({"sha256sum", path}).out.substr(0, 64); }

std::string readText(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// Every entry below top (links not followed) with its type, mode, size,
// content or target; `skip` and what is below it left out.
std::string snapshot(const std::string& top, const std::string& skip) {
  std::string out;
  for (auto it = fs::recursive_directory_iterator(top); it != fs::recursive_directory_iterator(); ++it) {
    const std::string p = it->path().string();
    if (p == skip) {
      it.disable_recursion_pending();
      continue;
    }
    struct stat st;
    lstat(p.c_str(), &st);
    out += p + " " + std::to_string(st.st_mode) + " ";
    if (S_ISLNK(st.st_mode)) out += fs::read_symlink(p).string();
    else if (S_ISREG(st.st_mode)) out += readText(p);
    out += "\n";
  }
  return out;
}

// Ed25519 test keys, made once: code, manifest and a third one.
struct Keys {
  TempDir dir;
  std::string code = dir / "code.pem", manifest = dir / "manifest.pem", other = dir / "other.pem";
  std::string codePub, otherPub;
  Keys() {
    for (const std::string& k : {code, manifest, other})
      pvtest::Run({"openssl", "genpkey", "-algorithm", "ed25519", "-out", k});
    codePub = pvtest::Run({kPython, kMkrelease, "pubkey", code}).out;
    otherPub = pvtest::Run({kPython, kMkrelease, "pubkey", other}).out;
    if (!codePub.empty()) codePub.pop_back();
    if (!otherPub.empty()) otherPub.pop_back();
  }
};

const Keys& keys() {
  static Keys k;
  return k;
}

// A bundle with a program, a document and a link, 0755 and 0644 modes.
void makeBundle(const std::string& b) {
  fs::create_directories(b + "/bin");
  fs::create_directories(b + "/libexec");
  fs::create_directories(b + "/share/doc");
  fs::copy_file("/bin/true", b + "/bin/pravik-image");
  pvtest::WriteText(b + "/share/doc/README", "read me\n");
  fs::create_symlink("share/doc", b + "/doc");
  chmod((b + "/bin/pravik-image").c_str(), 0755);
  chmod((b + "/share/doc/README").c_str(), 0644);
  for (const char* d : {"", "/bin", "/libexec", "/share", "/share/doc"}) chmod((b + d).c_str(), 0755);
}

RunResult sign(const std::string& bundle, const std::string& key, const std::string& version = "mac-1.5.0") {
  return pvtest::Run({kPython, kMkrelease, "sign", bundle, "--code-key", key, "--team", "AB12CD34EF", "--version", version});
}

RunResult tool(const std::vector<std::string>& args) {
  std::vector<std::string> argv{kTool};
  argv.insert(argv.end(), args.begin(), args.end());
  return pvtest::Run(argv);
}

class UpdateTool : public ::testing::Test {
 protected:
  void SetUp() override {
    PV_REQUIRE_TOOLS("openssl", "zstd", "tar", "sha256sum");
    ASSERT_FALSE(keys().codePub.empty()) << "python3-cryptography missing";
    root = tmp / "root";
    fs::create_directories(root + "/" + kDownload);
    fs::create_directories(tmp / "outside/dir");
    pvtest::WriteText(tmp / "outside/victim.txt", "untouched\n");
    chmod(root.c_str(), 0700);
    mnt = root + "/" + kDownload + "/mnt";
    archive = root + "/" + kDownload + "/update.tar.zst";
  }

  // An archive of the entries (JSON) in the order given.
  void makeArchive(const std::string& spec, const std::string& kind = "zstd") {
    RunResult r = pvtest::Run({kPython, kFixtures, "archive", archive, spec, "--kind", kind, "--subst", "OUT=" + (tmp / "outside")});
    ASSERT_EQ(r.status, 0) << r.err;
  }

  int attach(std::vector<std::string> extra = {}, const std::string& digest = "") {
    std::vector<std::string> args{"attach", "--sha256", digest.empty() ? sha256(archive) : digest};
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back(mnt);
    args.push_back(archive);
    RunResult r = tool(args);
    last = r.err;
    return r.status;
  }

  bool mntEmpty() { return !fs::exists(mnt) || fs::is_empty(mnt); }

  TempDir tmp;
  std::string root, mnt, archive, last;
};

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

TEST_F(UpdateTool, HostileArchivesAreRefusedAndNothingOutsideMntChanges) {
  for (const ArchiveRow& row : kArchiveRows) {
    SCOPED_TRACE(row.label);
    makeArchive(row.spec);
    const std::string before = snapshot(tmp.path(), mnt);
    EXPECT_EQ(attach(), row.code) << last;
    EXPECT_EQ(snapshot(tmp.path(), mnt), before);
    EXPECT_TRUE(mntEmpty());
    fs::remove_all(mnt);
  }
}

TEST_F(UpdateTool, LinksInsideTheirBundleAndATopLevelLinkAreAccepted) {
  makeArchive(R"([{"name":"B.app/","type":"dir"},{"name":"B.app/d/","type":"dir"},{"name":"B.app/d/e/","type":"dir"},
                  {"name":"B.app/d/e/l","type":"link","target":"../.."},{"name":"B.app/y","type":"link","target":"d/e/l/d"},
                  {"name":"B.app/z","type":"link","target":"later/x"},{"name":"B.app/later/","type":"dir"},
                  {"name":"real.app/","type":"dir"},{"name":"Pravik Image.app","type":"link","target":"real.app"}])");
  EXPECT_EQ(attach(), 0) << last;
  EXPECT_EQ(fs::read_symlink(mnt + "/B.app/d/e/l"), "../..");
  EXPECT_TRUE(fs::is_symlink(mnt + "/Pravik Image.app"));
}

TEST_F(UpdateTool, LimitsGiveThree) {
  makeArchive(R"([{"name":"B.app/","type":"dir"},{"name":"B.app/a","text":"1"},{"name":"B.app/b","text":"2"}])");
  EXPECT_EQ(attach({"--max-entries", "2"}), 3) << last;
  EXPECT_TRUE(mntEmpty());
  EXPECT_EQ(attach({"--max-entries", "3"}), 0) << last;
  fs::remove_all(mnt);

  // 4 MiB of zeros pack into a few hundred bytes.
  makeArchive(R"([{"name":"B.app/","type":"dir"},{"name":"B.app/zeros","zeros":4194304}])");
  EXPECT_EQ(attach(), 3) << last;
  EXPECT_TRUE(mntEmpty());
}

TEST_F(UpdateTool, AFileOverALoweredSizeLimitGivesThree) {
  PV_REQUIRE_TOOLS("prlimit");
  makeArchive(R"([{"name":"B.app/","type":"dir"},{"name":"B.app/big","random":300000}])");
  RunResult r = pvtest::Run({"prlimit", "--fsize=100000", kTool, "attach", "--sha256", sha256(archive), mnt, archive});
  EXPECT_EQ(r.status, 3) << r.err;
  EXPECT_TRUE(mntEmpty());
  // The same archive under the tool's own limit.
  EXPECT_EQ(attach(), 0) << last;
}

TEST_F(UpdateTool, OnlyAWholeZstdTarIsRead) {
  const char* spec = R"([{"name":"B.app/","type":"dir"},{"name":"B.app/f","random":200000}])";
  for (const char* kind : {"gzip", "zip", "plain"}) {
    SCOPED_TRACE(kind);
    makeArchive(spec, kind);
    EXPECT_EQ(attach(), 1) << last;
    EXPECT_TRUE(mntEmpty());
  }
  makeArchive(spec);
  fs::resize_file(archive, fs::file_size(archive) / 2);
  EXPECT_EQ(attach(), 1) << last;
  EXPECT_TRUE(mntEmpty());
  pvtest::WriteText(archive, "");
  EXPECT_EQ(attach(), 1) << last;
}

TEST_F(UpdateTool, EveryByteCountsForTheDigest) {
  makeArchive(R"([{"name":"B.app/","type":"dir"},{"name":"B.app/f","text":"x"}])");
  const std::string good = sha256(archive);
  std::string other = good;
  other[0] = other[0] == '0' ? '1' : '0';
  EXPECT_EQ(attach({}, other), 4) << last;
  EXPECT_TRUE(mntEmpty());
  // Bytes after the tar's end are part of the download too: here a second
  // zstd frame that the tar reader never asks for.
  ASSERT_EQ(pvtest::Run({"/bin/sh", "-c", "head -c 1048576 /dev/urandom | zstd -q -c >> \"$0\"", archive}).status, 0);
  EXPECT_EQ(attach({}, good), 4) << last;
  EXPECT_EQ(attach(), 0) << last;
}

TEST_F(UpdateTool, RefusedArgumentsGiveSixtyFour) {
  makeArchive(R"([{"name":"B.app/","type":"dir"}])");
  EXPECT_EQ(tool({"attach", "--sha256", "ABC", mnt, archive}).status, 64);
  EXPECT_EQ(tool({"attach", "--sha256", sha256(archive), "--max-entries", "100001", mnt, archive}).status, 64);
  EXPECT_EQ(tool({"attach", "--sha256", sha256(archive), "--max-ratio", "5", mnt, archive}).status, 64);
  EXPECT_EQ(tool({"frobnicate"}).status, 64);
  EXPECT_EQ(tool({"verify", "--key"}).status, 64);
  fs::create_directories(mnt);
  pvtest::WriteText(mnt + "/left", "x");
  EXPECT_EQ(attach(), 64) << "a MNT with something in it";
  EXPECT_TRUE(fs::exists(mnt + "/left"));
}

TEST_F(UpdateTool, ARelease0755And0644UnpacksReadOnlyAndVerifies) {
  const std::string b = tmp / "bundle";
  makeBundle(b);
  RunResult r = pvtest::Run({kPython, kMkrelease, "release", b, "--code-key", keys().code, "--manifest-key", keys().manifest,
                     "--team", "AB12CD34EF", "--version", "mac-1.5.0", "--out", tmp / "out"});
  ASSERT_EQ(r.status, 0) << r.err;
  fs::copy_file(tmp / "out/dl/zider-ure/Pravik Image 1.5.0.tar.zst", archive);
  // The tool sets umask 077 itself; the modes must come from the archive.
  r = pvtest::Run({"/bin/sh", "-c", "umask 077; exec \"$0\" attach --sha256 \"$1\" \"$2\" \"$3\"", kTool, sha256(archive), mnt, archive});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string app = mnt + "/Pravik Image.app";
  struct stat st;
  lstat((app + "/bin/pravik-image").c_str(), &st);
  EXPECT_EQ(st.st_mode & 07777, 0555u);
  lstat((app + "/share/doc/README").c_str(), &st);
  EXPECT_EQ(st.st_mode & 07777, 0444u);
  lstat((app + "/share").c_str(), &st);
  EXPECT_EQ(st.st_mode & 07777, 0555u);
  EXPECT_EQ(tool({"verify", "--key", keys().codePub, app}).status, 0);
  EXPECT_EQ(tool({"assess", app}).status, 0);
  r = tool({"display", app});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "Identifier=com.pravikpc.image\nTeamIdentifier=AB12CD34EF\nVersion=mac-1.5.0\n");
  // The manifest names the archive with its digest and size.
  const std::string manifest = readText(tmp / "out/update/v1");
  EXPECT_EQ(manifest.compare(0, 7, "PVUPD1 "), 0);
  EXPECT_NE(manifest.find("\"sha256\": \"" + sha256(archive) + "\""), std::string::npos);
  EXPECT_NE(manifest.find("\"key\": \"zider-ure/Pravik Image 1.5.0.tar.zst\""), std::string::npos);
}

// A signed bundle, then one change made to it.
struct TamperRow {
  const char* label;
  std::function<void(const std::string& bundle, const std::string& tmp)> change;
  int code;
};

void resign(const std::string& b, const std::string& list, const std::string& key) {
  chmod((b + "/.pvsign/list").c_str(), 0644);
  pvtest::WriteText(b + "/.pvsign/list", list);
  ASSERT_EQ(pvtest::Run({kPython, kFixtures, "sign", key, b + "/.pvsign/list", b + "/.pvsign/list.sig"}).status, 0);
}

std::string replaced(std::string s, const std::string& from, const std::string& to) {
  size_t at = s.find(from);
  if (at != std::string::npos) s.replace(at, from.size(), to);
  return s;
}

const TamperRow kTamperRows[] = {
    {"untouched", [](const std::string&, const std::string&) {}, 0},
    {"owner write bits added", [](const std::string& b, const std::string&) { pvtest::Run({"chmod", "-R", "u+w", b}); }, 0},
    {"a byte changed", [](const std::string& b, const std::string&) {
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
       std::string list = readText(b + "/.pvsign/list");
       chmod((b + "/.pvsign/list").c_str(), 0644);
       pvtest::WriteText(b + "/.pvsign/list", replaced(list, "mac-1.5.0", "mac-1.6.0"));
     }, 2},
    {"signed by the manifest key",
     [](const std::string& b, const std::string&) { resign(b, readText(b + "/.pvsign/list"), keys().manifest); }, 2},
    {"signed by a third key",
     [](const std::string& b, const std::string&) { resign(b, readText(b + "/.pvsign/list"), keys().other); }, 2},
    {"CRLF list", [](const std::string& b, const std::string&) {
       std::string list = readText(b + "/.pvsign/list"), crlf;
       for (char c : list) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
       resign(b, crlf, keys().code);
     }, 1},
    {"unsorted list", [](const std::string& b, const std::string&) {
       std::string list = readText(b + "/.pvsign/list");
       std::string bin = "d\t0755\tbin\n";
       list = replaced(list, bin, "");
       resign(b, list + bin, keys().code);
     }, 1},
    {"a list link leaving the bundle", [](const std::string& b, const std::string&) {
       resign(b, replaced(readText(b + "/.pvsign/list"), "l\tshare/doc\tdoc", "l\t../x\tdoc"), keys().code);
     }, 1},
    {".pvsign as a link", [](const std::string& b, const std::string& tmp) {
       fs::rename(b + "/.pvsign", tmp + "/sig");
       fs::create_symlink(tmp + "/sig", b + "/.pvsign");
     }, 1},
    {"signature cut short", [](const std::string& b, const std::string&) {
       std::string sig = readText(b + "/.pvsign/list.sig");
       chmod((b + "/.pvsign/list.sig").c_str(), 0644);
       pvtest::WriteText(b + "/.pvsign/list.sig", sig.substr(1));
     }, 1},
    {"no list", [](const std::string& b, const std::string&) { fs::remove(b + "/.pvsign/list"); }, 1},
};

TEST_F(UpdateTool, TamperedBundlesFailVerification) {
  for (const TamperRow& row : kTamperRows) {
    SCOPED_TRACE(row.label);
    const std::string b = tmp / "bundle.app";
    fs::remove_all(b);
    makeBundle(b);
    ASSERT_EQ(sign(b, keys().code).status, 0);
    row.change(b, tmp.path());
    RunResult r = tool({"verify", "--key", keys().codePub, b});
    EXPECT_EQ(r.status, row.code) << r.err;
    fs::remove_all(tmp / "sig");
  }
}

TEST_F(UpdateTool, VerifyRefusesAMalformedOrForeignKey) {
  const std::string b = tmp / "bundle.app";
  makeBundle(b);
  ASSERT_EQ(sign(b, keys().code).status, 0);
  EXPECT_EQ(tool({"verify", "--key", "", b}).status, 1);
  EXPECT_EQ(tool({"verify", "--key", keys().codePub.substr(1), b}).status, 1);
  EXPECT_EQ(tool({"verify", "--key", keys().codePub + "=", b}).status, 1);
  EXPECT_EQ(tool({"verify", "--key", keys().otherPub, b}).status, 2);
  EXPECT_EQ(tool({"verify", "--key", keys().codePub, b}).status, 0);
}

TEST_F(UpdateTool, DisplayPrintsTheHeaderLinesAsWritten) {
  const std::string b = tmp / "bundle.app";
  makeBundle(b);
  RunResult r = pvtest::Run({kPython, kMkrelease, "sign", b, "--code-key", keys().code, "--team", "AB12CD34EF ",
                     "--identifier", "com.other.app", "--version", "mac-1.4.0"});
  ASSERT_EQ(r.status, 0) << r.err;
  r = tool({"display", b});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "Identifier=com.other.app\nTeamIdentifier=AB12CD34EF \nVersion=mac-1.4.0\n");
  fs::remove(b + "/.pvsign/list");
  EXPECT_EQ(tool({"display", b}).status, 1);
  EXPECT_EQ(tool({"display", tmp / "nothing"}).status, 1);
}

struct AssessRow {
  const char* label;
  std::function<void(const std::string& program)> make;
  int code;
};

void patchByte(const std::string& path, long at, unsigned char value) {
  std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
  f.seekp(at);
  f.put(static_cast<char>(value));
}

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
    if (fs::exists(fs::symlink_status(p)) && !fs::is_symlink(p) && row.code == 0) chmod(p.c_str(), 0755);
    EXPECT_EQ(tool({"assess", b}).status, row.code);
  }
  fs::create_directories(tmp / "real.app/bin");
  fs::copy_file("/bin/true", tmp / "real.app/bin/pravik-image");
  fs::remove_all(tmp / "a.app");
  fs::create_directories(tmp / "a.app");
  fs::create_symlink(tmp / "real.app/bin", tmp / "a.app/bin");
  EXPECT_EQ(tool({"assess", tmp / "a.app"}).status, 1) << "bin as a link";
}

TEST_F(UpdateTool, DetachRemovesOnlyTheStagingNeverThroughALink) {
  // A staging holding read-only folders and a link to a folder outside.
  const std::string out = tmp / "outside/dir";
  pvtest::WriteText(out + "/keep.txt", "keep");
  chmod((out + "/keep.txt").c_str(), 0444);
  chmod(out.c_str(), 0555);
  fs::create_directories(mnt + "/B.app/sub");
  fs::create_symlink(out, mnt + "/B.app/outside");
  fs::create_symlink(out, mnt + "/top-link");
  chmod((mnt + "/B.app/sub").c_str(), 0555);
  chmod((mnt + "/B.app").c_str(), 0555);
  chmod(mnt.c_str(), 0500);
  const std::string before = snapshot(tmp / "outside", "");
  RunResult r = tool({"detach", mnt});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(fs::exists(fs::symlink_status(mnt)));
  EXPECT_EQ(snapshot(tmp / "outside", ""), before);
  struct stat st;
  lstat(out.c_str(), &st);
  EXPECT_EQ(st.st_mode & 07777, 0555u);
  EXPECT_EQ(tool({"detach", mnt}).status, 0) << "absent";
}

TEST_F(UpdateTool, DetachActsOnlyOnMntOfADownloadFolderInAPrivateRoot) {
  fs::create_directories(mnt);
  EXPECT_EQ(tool({"detach", root + "/" + kDownload}).status, 64);
  EXPECT_EQ(tool({"detach", tmp / "outside/mnt"}).status, 64);
  fs::create_directories(root + "/other/mnt");
  EXPECT_EQ(tool({"detach", root + "/other/mnt"}).status, 64);
  chmod(root.c_str(), 0755);
  EXPECT_EQ(tool({"detach", mnt}).status, 64) << "root not 0700";
  chmod(root.c_str(), 0700);
  // The download folder as a link to another one.
  fs::create_directories(tmp / "elsewhere/mnt");
  fs::create_symlink(tmp / "elsewhere", root + "/pvpc-upd-LINK00000000");
  EXPECT_EQ(tool({"detach", root + "/pvpc-upd-LINK00000000/mnt"}).status, 64);
  EXPECT_TRUE(fs::exists(tmp / "elsewhere/mnt"));
  EXPECT_TRUE(fs::exists(mnt));
  EXPECT_EQ(tool({"detach", mnt}).status, 0);
}

TEST_F(UpdateTool, ExchangeSwapsTwoFoldersOrChangesNothing) {
  fs::create_directories(tmp / "a");
  fs::create_directories(tmp / "b");
  pvtest::WriteText(tmp / "a/x", "a");
  pvtest::WriteText(tmp / "b/x", "b");
  EXPECT_EQ(tool({"exchange", tmp / "a", tmp / "b"}).status, 0);
  EXPECT_EQ(readText(tmp / "a/x"), "b");
  EXPECT_EQ(readText(tmp / "b/x"), "a");
  EXPECT_EQ(tool({"exchange", tmp / "missing", tmp / "b"}).status, 1);
  EXPECT_EQ(readText(tmp / "b/x"), "a");
}

}  // namespace
