/*
 * Small helpers for text and paths shared by the list parser and the link resolver, plus a
 * streaming SHA-256 of an open descriptor.
 */
#include "Text.h"

#include <unistd.h>

#include <cerrno>
#include <vector>

#include "update/Crypto.h"

namespace pvtool {

bool hasControl(std::string_view s) {
  for (char ch : s) {
    unsigned char c = static_cast<unsigned char>(ch);
    // Only C0 control bytes and DEL count; bytes from 0x80 up pass here, and UTF-8 validity is
    // checked separately.
    if (c < 0x20 || c == 0x7F) return true;
  }
  return false;
}

bool lowerHex64(std::string_view s) {
  if (s.size() != 64) return false;
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

// Every separator yields a component, so "" gives [""] and "a/" gives ["a", ""]; empty pieces
// reach plainRelative and are rejected there.
std::vector<std::string> splitPath(std::string_view s) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    size_t slash = s.find('/', start);
    if (slash == std::string_view::npos) {
      out.emplace_back(s.substr(start));
      return out;
    }
    out.emplace_back(s.substr(start, slash - start));
    start = slash + 1;
  }
}

bool plainRelative(std::string_view s) {
  for (const std::string& c : splitPath(s))
    if (c.empty() || c == "." || c == "..") return false;
  return true;
}

std::string sha256OfFd(int fd) {
  PVUpdate::Sha256 h;
  std::vector<char> buf(1 << 16);
  for (;;) {
    ssize_t n = read(fd, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    // A read error gives an empty string rather than a digest; reading starts from the
    // descriptor's current offset.
    if (n < 0) return "";
    if (n == 0) return h.hexFinal();
    h.update(buf.data(), static_cast<size_t>(n));
  }
}

}  // namespace pvtool
