/*
 * Parses a bundle's signed file list. parseList first checks that the whole text ends in LF and is
 * valid UTF-8, reads the three header lines through readHeader and checks each one's key prefix.
 * It then parses every later line into a Listed entry, requiring each path to sort strictly after
 * the one before, which also rules out repeats. Finally treeSound builds a Tree from all the
 * entries and rejects anything lying below a link or a file, and any link that leaves the bundle.
 * `why` carries the reason of the first rule broken.
 */
#include "List.h"

#include <string_view>

#include "Text.h"

namespace pvtool {

namespace {

// The largest file size a list may declare, 8 GiB.
constexpr uint64_t kMaxFileSize = 8ull << 30;

std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  size_t start = 0;
  // Empty fields are kept ("a\t\tb" gives "a", "", "b"), and the result always has at least one
  // element, so f[0] is always readable.
  for (size_t at; (at = s.find(sep, start)) != std::string_view::npos; start = at + 1)
    out.push_back(s.substr(start, at - start));
  out.push_back(s.substr(start));
  return out;
}

// Four octal digits without a forbidden bit.
bool parseMode(std::string_view s, unsigned& mode) {
  // For example "0755" gives 493, while "4755" carries setuid (04000) and is rejected.
  if (s.size() != 4) return false;
  mode = 0;
  for (char c : s) {
    if (c < '0' || c > '7') return false;
    mode = mode * 8 + static_cast<unsigned>(c - '0');
  }
  return (mode & kForbiddenBits) == 0;
}

// Decimal without a sign or a leading zero.
bool parseSize(std::string_view s, uint64_t& size) {
  // Eleven digits at most keeps size * 10 well inside 64 bits before the cap is checked; "0" alone
  // is the only value that may start with zero.
  if (s.empty() || s.size() > 11 || (s.size() > 1 && s[0] == '0')) return false;
  size = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    size = size * 10 + static_cast<uint64_t>(c - '0');
  }
  return size <= kMaxFileSize;
}

bool cleanPath(std::string_view p) {
  if (p.empty() || p[0] == '/' || !plainRelative(p)) return false;
  // The explicit length 5 keeps the NUL in the set, where a plain C string would end there.
  if (p.find_first_of(std::string_view("\0\t\r\n\\", 5)) != std::string_view::npos) return false;
  // The list does not describe itself.
  return p != ".pvsign" && p.compare(0, 8, ".pvsign/") != 0;
}

bool parseEntry(std::string_view line, Listed& e) {
  std::vector<std::string_view> f = split(line, '\t');
  // Folders and links have three fields and files five; the path is always the last field.
  if (f[0] == "d" && f.size() == 3) {
    e.kind = Kind::Dir;
    if (!parseMode(f[1], e.mode)) return false;
  } else if (f[0] == "f" && f.size() == 5) {
    e.kind = Kind::File;
    if (!parseMode(f[1], e.mode) || !parseSize(f[2], e.size) || !lowerHex64(f[3])) return false;
    e.sha256 = f[3];
  } else if (f[0] == "l" && f.size() == 3) {
    e.kind = Kind::Link;
    // A tab cannot appear here, because the line was split on tabs; whether the target stays
    // inside the bundle is checked later, in treeSound.
    if (f[1].empty() || f[1][0] == '/' || f[1].find_first_of(std::string_view("\0\r\n", 3)) != std::string_view::npos)
      return false;
    e.target = f[1];
  } else {
    return false;
  }
  e.path = f.back();
  return cleanPath(e.path);
}

// Targets inside the bundle, nothing listed below a link or a file.
bool treeSound(const std::vector<Listed>& entries, std::string& why) {
  Tree tree;
  // Every entry goes into the tree first, so a link that sorts later is already known when an
  // earlier path is checked.
  for (const Listed& e : entries) tree[e.path] = Node{e.kind, e.target};
  for (const Listed& e : entries) {
    if (!blockedPrefix(tree, e.path).empty()) {
      why = "entry below a link or file: " + e.path;
      return false;
    }
    // An empty `within` with topCounts set lets a link resolve to the bundle's top itself.
    if (e.kind == Kind::Link && !resolvesWithin(tree, e.path, e.target, "", true)) {
      why = "link leaves the bundle: " + e.path;
      return false;
    }
  }
  return true;
}

}  // namespace

bool readHeader(const std::string& bytes, std::vector<std::string>& header) {
  std::vector<std::string_view> lines = split(bytes, '\n');
  // At least five pieces are needed: "PVSIG1", the three header lines, and what follows the fourth
  // LF (possibly empty).
  if (lines.size() < 5 || lines[0] != "PVSIG1") return false;
  header.assign(lines.begin() + 1, lines.begin() + 4);
  return true;
}

bool parseList(const std::string& bytes, FileList& out, std::string& why) {
  why = "malformed list";
  if (bytes.empty() || bytes.back() != '\n' || !validUtf8(bytes) || !readHeader(bytes, out.header)) return false;
  static const char* const keys[] = {"Identifier=", "TeamIdentifier=", "Version="};
  for (int i = 0; i < 3; ++i) {
    const std::string& h = out.header[i];
    // Reports i + 2 because header[0] is the second line of the file.
    if (h.compare(0, std::string(keys[i]).size(), keys[i]) != 0 || hasControl(h)) {
      why = "malformed header line " + std::to_string(i + 2);
      return false;
    }
  }
  std::vector<std::string_view> lines = split(std::string_view(bytes).substr(0, bytes.size() - 1), '\n');
  for (size_t i = 4; i < lines.size(); ++i) {
    Listed e;
    if (!parseEntry(lines[i], e)) {
      why = "malformed line " + std::to_string(i + 1);
      return false;
    }
    // Comparing std::string values orders them bytewise, and requiring strict order rejects both
    // unsorted and repeated paths.
    if (!out.entries.empty() && !(out.entries.back().path < e.path)) {
      why = "entries not sorted or repeated at line " + std::to_string(i + 1);
      return false;
    }
    out.entries.push_back(std::move(e));
  }
  return treeSound(out.entries, why);
}

}  // namespace pvtool
