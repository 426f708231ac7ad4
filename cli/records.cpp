/*
 * Formats the tool's output: JSON-lines records on standard output, each printed with one printf
 * and flushed at once, and cleaned texts for them. One UTF-8 check is shared by every text
 * routine. Escape walks a text, copies valid multi-byte characters, replaces bad bytes with U+FFFD
 * and hands ASCII bytes to a per-use rule, so Jesc and CameraText differ only in that rule. Shown
 * makes its own walk, decoding each character so that invisible ones can be written out. Fail and
 * Warn pass their message through Jesc before printing.
 */
#include "records.h"

#include <cstdint>
#include <cstdio>

namespace pvcli {
namespace {

// Length of the valid UTF-8 sequence at text[i], or 0 when the byte there
// does not start one (stray continuation, overlong form, surrogate, > U+10FFFF,
// or cut short).
size_t Utf8SeqLen(const std::string& text, size_t i) {
  const auto b = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  unsigned char c = b(i);
  size_t len;
  uint32_t min;
  uint32_t cp;
  // Leads C0 and C1 are left out because they could only begin overlong two-byte forms; F4 is the
  // highest lead that can still reach U+10FFFF.
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2, min = 0x80, cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3, min = 0x800, cp = c & 0x0F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4, min = 0x10000, cp = c & 0x07;
  } else {
    return 0;
  }
  // A sequence cut short by the end of the text is refused before any continuation byte is read,
  // so every read stays inside the string.
  if (i + len > text.size()) return 0;
  for (size_t k = 1; k < len; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b(i + k) & 0x3F);
  }
  // Example: E0 80 80 decodes to 0, below the minimum of 0x800, so this overlong form is refused;
  // ED A0 80 decodes to 0xD800, a surrogate.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return len;
}

const char kReplacement[] = "\xEF\xBF\xBD";

// Walks the text, copying valid multi-byte characters untouched and handing
// single bytes to the rule.
template <typename ByteRule>
std::string Escape(const std::string& text, ByteRule rule) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      rule(out, c);
      ++i;
      continue;
    }
    size_t len = Utf8SeqLen(text, i);
    if (len == 0) {
      out += kReplacement;
      // Only the lead byte is replaced, and the bytes after it are examined afresh, so ED A0 80
      // becomes three replacement characters.
      ++i;
    } else {
      out.append(text, i, len);
      i += len;
    }
  }
  return out;
}

void Print(const char* fmt, const std::string& a) {
  std::printf(fmt, a.c_str());
  std::fflush(stdout);
}

}  // namespace

std::string Jesc(const std::string& text) {
  return Escape(text, [](std::string& out, unsigned char c) {
    switch (c) {
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      default:
        if (c < 32) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  });
}

std::string CameraText(const std::string& text) {
  return Escape(text, [](std::string& out, unsigned char c) {
    // Control bytes are dropped here, not escaped.
    if (c < 32) return;
    if (c == '"' || c == '\\') out += '\\';
    out += static_cast<char>(c);
  });
}

std::string Shown(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    const size_t len = c < 0x80 ? 1 : Utf8SeqLen(text, i);
    if (len == 0) {
      out += kReplacement;
      ++i;
      continue;
    }
    // 0x7F >> len keeps the payload bits of the lead byte: 0x1F for two bytes, 0x0F for three and
    // 0x07 for four, as in Utf8SeqLen.
    uint32_t cp = len == 1 ? c : c & (0x7F >> len);
    for (size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    // Controls (C0, DEL, C1), line and paragraph separators, and the marks
    // that reorder the letters around them.
    const bool hidden = cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || cp == 0x2028 || cp == 0x2029 ||
                        (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069) || cp == 0x200E ||
                        cp == 0x200F || cp == 0x061C;
    if (hidden) {
      char buf[12];
      // Twelve bytes hold the longest form, "<U+10FFFF>", and its terminator.
      std::snprintf(buf, sizeof buf, "<U+%04X>", static_cast<unsigned>(cp));
      out += buf;
    } else {
      out.append(text, i, len);
    }
    i += len;
  }
  return out;
}

void Fail(const std::string& msg) { Print("{\"op\":\"error\",\"msg\":\"%s\"}\n", Jesc(msg)); }

void Warn(const std::string& msg) { Print("{\"op\":\"warn\",\"msg\":\"%s\"}\n", Jesc(msg)); }

void Done(int w, int h) {
  std::printf("{\"op\":\"done\",\"width\":%d,\"height\":%d}\n", w, h);
  std::fflush(stdout);
}

// tail is inserted unescaped, so it must already be escaped JSON members, each starting with a
// comma, or be empty.
void InfoRecord(int w, int h, int ch, int orientation, int dispW, int dispH, const std::string& tail) {
  std::printf(
      "{\"op\":\"info\",\"width\":%d,\"height\":%d,\"channels\":%d,\"orientation\":%d,"
      "\"displayWidth\":%d,\"displayHeight\":%d%s}\n",
      w, h, ch, orientation, dispW, dispH, tail.c_str());
  std::fflush(stdout);
}

void BatchSummary(int done, int skipped, int failed) {
  std::printf("{\"op\":\"batch\",\"done\":%d,\"skipped\":%d,\"failed\":%d}\n", done, skipped, failed);
  std::fflush(stdout);
}

}  // namespace pvcli
