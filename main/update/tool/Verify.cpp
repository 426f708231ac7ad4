// verify and display: a bundle against its signed list. The signature is
// checked over the list's bytes before any line of it is read; then a walk
// that never follows a link must find exactly the listed entries.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <optional>

#include "List.h"
#include "Text.h"
#include "Tool.h"
#include "update/Crypto.h"
#include "update/FsWalk.h"

namespace pvtool {

namespace {

// Exit statuses 1, 2 and 3 are the ones Tool.h documents for verify. kMaxList is 64 MiB (64 << 20
// = 67108864 bytes), which bounds how much of a list is ever held in memory.
constexpr int kMalformed = 1, kBadSignature = 2, kDiffers = 3;
constexpr size_t kMaxList = 64u << 20;

// A regular file below the bundle, read whole when it is at most maxBytes.
std::optional<std::string> readBelow(int bundle, const std::string& rel, size_t maxBytes) {
  // O_NONBLOCK lets the open of a FIFO placed in the bundle return at once instead of hanging. The
  // fstat check below then refuses it as not a regular file.
  int fd = PVUpdate::openBeneath(bundle, rel, O_RDONLY | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  struct stat st;
  std::optional<std::string> out;
  // A file larger than maxBytes is refused from its size alone, before anything is allocated or
  // read. A read error (n < 0) also leaves out empty.
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) <= maxBytes) {
    std::string text(static_cast<size_t>(st.st_size) + 1, '\0');
    size_t got = 0;
    ssize_t n;
    while ((n = read(fd, text.data() + got, text.size() - got)) > 0) got += static_cast<size_t>(n);
    // One byte more than its size tells a file that grew while read.
    if (n == 0 && got + 1 == text.size()) {
      // Drops the spare byte, which only served the growth check.
      text.resize(got);
      out = std::move(text);
    }
  }
  close(fd);
  return out;
}

// O_DIRECTORY refuses a non-folder and O_NOFOLLOW refuses a bundle path whose last component is a
// link. verify reports both as "not a folder".
int openBundle(const std::string& bundle) {
  return open(bundle.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// Read and execute bits equal, no forbidden bit; the owner's write bit is
// free (the staging has none, an installed copy has it).
bool modeMatches(mode_t actual, unsigned listed) {
  // For example, listed 0644 and actual 0444 both mask to 0444 and match. Listed 0755 and actual
  // 0644 give 0555 against 0444 and differ.
  return (actual & 0555) == (listed & 0555) && (actual & kForbiddenBits) == 0;
}

bool fileMatches(const PVUpdate::WalkItem& it, const Listed& e) {
  if (!S_ISREG(it.st.st_mode) || !modeMatches(it.st.st_mode, e.mode)) return false;
  // The size is compared first, so a file of the wrong length is refused without being hashed.
  if (static_cast<uint64_t>(it.st.st_size) != e.size) return false;
  // The file is reopened by name under the walk's folder with O_NOFOLLOW. A name replaced by a
  // link after it was stat'd then fails to open instead of hashing the link's target.
  int fd = openat(it.dirfd, it.name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  bool same = sha256OfFd(fd) == e.sha256;
  close(fd);
  return same;
}

bool linkMatches(const PVUpdate::WalkItem& it, const Listed& e) {
  if (!S_ISLNK(it.st.st_mode)) return false;
  // The buffer is one byte longer than the listed target because readlinkat truncates silently.
  // With listed "a" and an actual target "ab", n is 2, not 1, and the link differs.
  std::string target(e.target.size() + 1, '\0');
  ssize_t n = readlinkat(it.dirfd, it.name.c_str(), target.data(), target.size());
  return n == static_cast<ssize_t>(e.target.size()) && target.compare(0, e.target.size(), e.target) == 0;
}

// The signature folder holds the list and its signature and nothing else.
bool signaturePart(const PVUpdate::WalkItem& it, bool& ok) {
  if (it.path == ".pvsign") {
    ok = S_ISDIR(it.st.st_mode) && (it.st.st_mode & kForbiddenBits) == 0;
    return true;
  }
  // Prefix of 8 characters, ".pvsign/". Returning true means the item belongs to the signature
  // folder; ok then says whether it is allowed. A name like ".pvsignx" falls through to the list
  // lookup.
  if (it.path.compare(0, 8, ".pvsign/") != 0) return false;
  ok = (it.path == ".pvsign/list" || it.path == ".pvsign/list.sig") && S_ISREG(it.st.st_mode) &&
       (it.st.st_mode & kForbiddenBits) == 0;
  return true;
}

std::string treeDifference(int bundle, const FileList& list) {
  std::map<std::string, const Listed*> byPath;
  for (const Listed& e : list.entries) byPath[e.path] = &e;
  size_t seen = 0;
  std::string why;
  // The callback runs once per walked item. Returning Stop ends the walk at the first problem,
  // with why already set.
  bool walked = PVUpdate::walkTree(bundle, [&](const PVUpdate::WalkItem& it) {
    bool ok = false;
    if (signaturePart(it, ok)) {
      if (!ok) why = "unexpected " + it.path;
      // Signature items are not counted in seen, because the list does not name itself.
      return ok ? PVUpdate::Visit::Descend : PVUpdate::Visit::Stop;
    }
    auto found = byPath.find(it.path);
    if (found == byPath.end()) {
      why = "not listed: " + it.path;
      return PVUpdate::Visit::Stop;
    }
    const Listed& e = *found->second;
    // seen counts only items that are found in the list; any unlisted item stops the walk.
    ++seen;
    // A folder is checked for type and mode only; its contents are checked as the walk descends
    // into it.
    if (e.kind == Kind::Dir) ok = S_ISDIR(it.st.st_mode) && modeMatches(it.st.st_mode, e.mode);
    else if (e.kind == Kind::File) ok = fileMatches(it, e);
    else ok = linkMatches(it, e);
    if (!ok) why = "differs: " + it.path;
    return ok ? PVUpdate::Visit::Descend : PVUpdate::Visit::Stop;
  });
  // The walk failed without the callback giving a reason.
  if (!walked && why.empty()) why = "cannot walk the bundle";
  // Every walked item was listed and matched, so a smaller count means some listed path never
  // appeared. For example, 4 seen out of 5 entries.
  if (why.empty() && seen != list.entries.size()) why = "listed entries missing";
  return why;
}

}  // namespace

int verify(const std::string& keyB64, const std::string& bundle) {
  // The key must decode strictly and load as an Ed25519 key before the bundle is even opened.
  std::optional<std::string> key = PVUpdate::base64Strict(keyB64);
  if (!key || !PVUpdate::ed25519KeyLoads(*key)) {
    complain("verify", "key malformed");
    return kMalformed;
  }
  int fd = openBundle(bundle);
  if (fd < 0) {
    complain("verify", "bundle is not a folder");
    return kMalformed;
  }
  std::optional<std::string> list = readBelow(fd, ".pvsign/list", kMaxList);
  // 89 bytes are 88 base64 characters plus a newline. A 64-byte signature encodes as 22 groups of
  // 4 characters, which is 88, hence the size check on the decoded bytes below.
  std::optional<std::string> sigText = readBelow(fd, ".pvsign/list.sig", 89);
  std::optional<std::string> sig;
  if (sigText && sigText->size() == 89 && sigText->back() == '\n')
    sig = PVUpdate::base64Strict(std::string_view(*sigText).substr(0, 88));
  int code = 0;
  std::string why;
  FileList parsed;
  // The order matters. The signature is checked over the raw list bytes first, parseList only ever
  // sees signed text, and the tree is walked only against a list that parsed.
  if (!list || !sig || sig->size() != 64) code = kMalformed, why = "list or signature missing or malformed";
  else if (!PVUpdate::ed25519Verify(*key, *list, *sig)) code = kBadSignature, why = "bad signature";
  else if (!parseList(*list, parsed, why)) code = kMalformed;
  else if (!(why = treeDifference(fd, parsed)).empty()) code = kDiffers;
  // The list, the signature and the walk are all resolved under this one opened folder descriptor.
  close(fd);
  if (code) complain("verify", why);
  return code;
}

// Unlike verify, display reads the list without checking its signature and prints only its header
// lines.
int display(const std::string& bundle) {
  int fd = openBundle(bundle);
  std::optional<std::string> list;
  if (fd >= 0) {
    list = readBelow(fd, ".pvsign/list", kMaxList);
    close(fd);
  }
  std::vector<std::string> header;
  if (!list || !readHeader(*list, header)) {
    complain("display", "no list");
    return 1;
  }
  for (const std::string& line : header) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
  }
  // A failure to flush standard output turns into status 1.
  return std::fflush(stdout) == 0 ? 0 : 1;
}

}  // namespace pvtool
