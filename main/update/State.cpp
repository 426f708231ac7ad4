/*
 * Parses "mac-" version strings and keeps the install-attempt record that stops an update from
 * retrying one target without end. readAttempt turns any bad file into the empty record,
 * guardBlocks judges it, next advances it just before an attempt, and writeBack stores it and
 * reads it again. Attempt::text writes the one tab-separated "v1" line that the Attempt
 * constructor parses with split and toInt64.
 */
#include "update/State.h"

#include <limits>
#include <vector>

namespace PVUpdate {
namespace {

constexpr std::string_view kPrefix = "mac-";
constexpr int64_t kWindow = static_cast<int64_t>(guardSec);

// Empty pieces are kept: "a..b" gives "a", "", "b", and an empty s gives one empty piece, so field
// counts are exact.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  size_t from = 0;
  for (;;) {
    const size_t at = s.find(sep, from);
    out.push_back(s.substr(from, at == std::string_view::npos ? std::string_view::npos : at - from));
    if (at == std::string_view::npos) return out;
    from = at + 1;
  }
}

// A decimal integer with an optional sign that fits 64 bits.
std::optional<int64_t> toInt64(std::string_view s) {
  bool neg = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  // Gathered as a negative number, whose range holds both ends.
  int64_t v = 0;
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  for (const char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    const int d = c - '0';
    // This holds v * 10 - d at or above kMin. For the last digit of "-9223372036854775808", v is
    // -922337203685477580, equal to the bound, so the digit is taken and v ends at kMin.
    if (v < (kMin + d) / 10) return std::nullopt;
    v = v * 10 - d;
  }
  if (neg) return v;
  // kMin has no positive counterpart, so "9223372036854775808" without a minus sign is refused.
  if (v == kMin) return std::nullopt;
  return -v;
}

bool sameTarget(const Attempt& rec, const Entry& entry) {
  return (!rec.sha.empty() && rec.sha == entry.sha256) || (!rec.latest.empty() && rec.latest == entry.latest);
}

std::string attemptPath(const std::string& dir) { return dir + "/" + attemptFile; }

}  // namespace

std::optional<std::array<int, 3>> parseVersion(std::string_view s) {
  if (s.substr(0, kPrefix.size()) != kPrefix) return std::nullopt;
  const auto pieces = split(s.substr(kPrefix.size()), '.');
  if (pieces.size() != 3) return std::nullopt;
  std::array<int, 3> out{};
  for (size_t i = 0; i < 3; ++i) {
    // At most six digits keeps v within int, the largest piece being 999999.
    if (pieces[i].empty() || pieces[i].size() > 6) return std::nullopt;
    int v = 0;
    for (const char c : pieces[i]) {
      if (c < '0' || c > '9') return std::nullopt;
      v = v * 10 + (c - '0');
    }
    out[i] = v;
  }
  return out;
}

int compare(std::string_view a, std::string_view b) {
  const auto x = parseVersion(a);
  const auto y = parseVersion(b);
  if (!x || !y) return -2;
  for (size_t i = 0; i < 3; ++i)
    if ((*x)[i] != (*y)[i]) return (*x)[i] < (*y)[i] ? -1 : 1;
  return 0;
}

Attempt::Attempt(const std::optional<std::string>& text) {
  if (!text) return;
  std::string_view line;
  // Only the first non-empty line counts. Text with none leaves line empty, which splits into one
  // field and is refused below.
  for (const auto l : split(*text, '\n'))
    if (!l.empty()) {
      line = l;
      break;
    }
  const auto f = split(line, '\t');
  if (f.size() != 5 || f[0] != "v1") return;
  const auto ts_ = toInt64(f[3]);
  const auto tries_ = toInt64(f[4]);
  // A negative tries is refused. Any ts is accepted, but guardBlocks and next see no open window
  // when ts is below 1.
  if (!ts_ || !tries_ || *tries_ < 0) return;
  sha = std::string(f[1]);
  latest = std::string(f[2]);
  ts = *ts_;
  tries = *tries_;
}

std::string Attempt::text() const {
  return "v1\t" + sha + "\t" + latest + "\t" + std::to_string(ts) + "\t" + std::to_string(tries) + "\n";
}

Attempt readAttempt(const std::string& dir) {
  const auto text = readSmall(attemptPath(dir), stateFileLimit);
  if (!text || !validUtf8(*text)) return Attempt();
  return Attempt(text);
}

bool writeAttempt(const std::string& dir, const Attempt& rec) { return writeAtomic(attemptPath(dir), rec.text()); }

bool guardBlocks(const Attempt& rec, const Entry& entry, const std::string& cur, int64_t now) {
  // With maxTries 2, two attempts recorded from ts 1000 block a check at now 50000 when it has the
  // same sha or latest and cur is still older. At now 87401, 86401 seconds have passed, so nothing
  // is blocked.
  return rec.ts > 0 && rec.tries > 0 && now >= rec.ts && now - rec.ts <= kWindow && sameTarget(rec, entry) &&
         compare(cur, rec.latest) < 0 && rec.tries >= maxTries;
}

Attempt next(const Attempt& rec, const Entry& entry, int64_t now) {
  Attempt out;
  out.sha = entry.sha256;
  out.latest = entry.latest;
  // A gap of exactly 86400 seconds is still inside the window and keeps the first ts. At 86401 a
  // new record starts with ts now and tries 1.
  const bool window = rec.ts >= 1 && now >= rec.ts && now - rec.ts <= kWindow;
  if (window && sameTarget(rec, entry)) {
    out.ts = rec.ts;
    // Saturates: a record may hold any count up to the largest.
    out.tries = rec.tries < std::numeric_limits<int64_t>::max() ? rec.tries + 1 : rec.tries;
  } else {
    out.ts = now;
    out.tries = 1;
  }
  return out;
}

bool writeBack(const std::string& dir, const Attempt& rec) {
  const std::string text = rec.text();
  if (!writeAtomic(attemptPath(dir), text)) return false;
  // The folder must serve back the very bytes written. A rename that succeeded but reads back
  // differently makes this false.
  const auto again = readSmall(attemptPath(dir), stateFileLimit);
  return again && *again == text;
}

}  // namespace PVUpdate
