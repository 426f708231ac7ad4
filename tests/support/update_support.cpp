/*
 * Builds the update tests' fixtures by running outside programs through Run (openssl, sha256sum
 * and the Python tools/mkrelease script) instead of doing any signing here. The three keys are
 * made once per process into a TempDir owned by a function-local static, so every test shares them
 * and the folder lasts until exit. A test builds a tree with MakeBundle, then hands it to
 * SignBundle or ReleaseBundle, which both sign with the shared team argument. Snapshot turns a
 * tree into one string so a before and after can be compared.
 */
#include "update_support.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace pvtest {

const std::string kUpdateTool = PV_UPDATE_TOOL;
const std::string kPython = PV_PYTHON;
const std::string kMkrelease = std::string(PV_SOURCE_DIR) + "/tools/mkrelease";
const std::string kUpdateFixtures = std::string(PV_SOURCE_DIR) + "/tests/support/update_fixtures.py";

namespace {

// mkrelease prints the base64 key followed by a line feed; only that one trailing feed is dropped.
// A failed run leaves out empty, and an empty string comes back.
std::string publicKey(const std::string& pem) {
  std::string pub = Run({kPython, kMkrelease, "pubkey", pem}).out;
  if (!pub.empty() && pub.back() == '\n') pub.pop_back();
  return pub;
}

}  // namespace

UpdateKeys::UpdateKeys() {
  // The member initialisers have already placed the three paths inside dir, which is declared
  // first so its path exists when they are built. Only code and other get their public keys
  // derived.
  for (const std::string& k : {code, manifest, other}) Run({"openssl", "genpkey", "-algorithm", "ed25519", "-out", k});
  codePub = publicKey(code);
  otherPub = publicKey(other);
}

// Built on the first call, with thread-safe initialisation, and shared by every test in the
// process.
const UpdateKeys& updateKeys() {
  static UpdateKeys k;
  return k;
}

// Binary mode keeps the bytes unchanged.
std::string ReadText(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// sha256sum prints the 64 hex digits of the digest before the file name, so the first 64
// characters are the digest alone.
std::string Sha256(const std::string& path) { return Run({"sha256sum", path}).out.substr(0, 64); }

std::string Snapshot(const std::string& top, const std::string& skip) {
  std::string out;
  for (auto it = fs::recursive_directory_iterator(top); it != fs::recursive_directory_iterator(); ++it) {
    const std::string p = it->path().string();
    // The skipped entry gets no line, and disable_recursion_pending keeps the iterator from
    // descending into it when it is a folder.
    if (p == skip) {
      it.disable_recursion_pending();
      continue;
    }
    struct stat st;
    // lstat reports a link's own mode rather than its target's; the recursive iterator does not
    // follow directory links by default either. The mode is printed in decimal, so a Linux link
    // (0120777) shows as 41471.
    lstat(p.c_str(), &st);
    out += p + " " + std::to_string(st.st_mode) + " ";
    if (S_ISLNK(st.st_mode)) out += fs::read_symlink(p).string();
    else if (S_ISREG(st.st_mode)) out += ReadText(p);
    out += "\n";
  }
  return out;
}

// copy_file with default options throws when the destination exists, so this expects a fresh
// bundle folder.
void MakeBundle(const std::string& b, const std::string& program) {
  fs::create_directories(b + "/bin");
  fs::create_directories(b + "/libexec");
  fs::create_directories(b + "/share/doc");
  fs::copy_file(program, b + "/bin/pravik-image");
  WriteText(b + "/share/doc/README", "read me\n");
  // The relative target is resolved from the bundle root, so the link still points inside the
  // bundle after the bundle moves.
  fs::create_symlink("share/doc", b + "/doc");
  // Modes are set explicitly so that neither the copied file's mode nor the umask decides them;
  // the empty entry in the loop is the bundle root itself.
  chmod((b + "/bin/pravik-image").c_str(), 0755);
  chmod((b + "/share/doc/README").c_str(), 0644);
  for (const char* d : {"", "/bin", "/libexec", "/share", "/share/doc"}) chmod((b + d).c_str(), 0755);
}

RunResult SignBundle(const std::string& bundle, const std::string& key, const std::string& version,
                     const std::vector<std::string>& extra) {
  std::vector<std::string> argv{kPython, kMkrelease, "sign", bundle, "--code-key", key, "--version", version};
  // The default team is added only when the caller passes no --team of its own, so a test can name
  // another.
  if (std::find(extra.begin(), extra.end(), "--team") == extra.end()) {
    argv.push_back("--team");
    argv.push_back("AB12CD34EF");
  }
  argv.insert(argv.end(), extra.begin(), extra.end());
  return Run(argv);
}

RunResult ReleaseBundle(const std::string& bundle, const std::string& out, const std::string& version,
                        const std::vector<std::string>& extra) {
  // Both keys come from the shared updateKeys, so a release is signed with the same code key that
  // SignBundle users hold.
  std::vector<std::string> argv{kPython, kMkrelease, "release", bundle, "--code-key", updateKeys().code,
                                "--manifest-key", updateKeys().manifest, "--team", "AB12CD34EF", "--version", version,
                                "--out", out};
  argv.insert(argv.end(), extra.begin(), extra.end());
  return Run(argv);
}

RunResult RunTool(const std::vector<std::string>& args) {
  std::vector<std::string> argv{kUpdateTool};
  argv.insert(argv.end(), args.begin(), args.end());
  return Run(argv);
}

}  // namespace pvtest
