// Version strings and the attempt record that keeps an update from looping:
// the loop guard, the next record and the check that the state folder keeps
// what is written to it.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "update/Manifest.h"

namespace PVUpdate {

// "mac-" and three dot-separated numbers of 1 to 6 ASCII digits.
std::optional<std::array<int, 3>> parseVersion(std::string_view s);
// -1, 0 or 1 as a is older, equal or newer than b; -2 when either is not a
// version string.
int compare(std::string_view a, std::string_view b);

// The last install attempt, as kept in upd-attempt.txt.
struct Attempt {
  std::string sha;
  std::string latest;
  int64_t ts = 0;     // Unix seconds at which the window began
  int64_t tries = 0;  // attempts of this target within the window

  Attempt() = default;
  // The record a text holds; the empty one on any deviation or without text.
  explicit Attempt(const std::optional<std::string>& text);
  // "v1\t<sha>\t<latest>\t<ts>\t<tries>\n"
  std::string text() const;
  bool operator==(const Attempt& o) const {
    return sha == o.sha && latest == o.latest && ts == o.ts && tries == o.tries;
  }
};

inline constexpr char attemptFile[] = "upd-attempt.txt";
inline constexpr char lastVersionFile[] = "last-version.txt";
// State files are read only up to this size; a longer one is unreadable.
inline constexpr size_t stateFileLimit = 65536;

// The record in state folder dir; the empty one when the file is missing,
// longer than the limit, not UTF-8 or malformed.
Attempt readAttempt(const std::string& dir);
// Stores rec in dir atomically.
bool writeAttempt(const std::string& dir, const Attempt& rec);

// True when the update to entry must not be attempted: the same target was
// tried maxTries times or more within guardSec of now, and cur is still older.
bool guardBlocks(const Attempt& rec, const Entry& entry, const std::string& cur, int64_t now);
// The record to store just before an install attempt of entry.
Attempt next(const Attempt& rec, const Entry& entry, int64_t now);
// Writes rec back to dir and reads it again: true only when the folder keeps
// exactly what was written (otherwise the check must not go on).
bool writeBack(const std::string& dir, const Attempt& rec);

}  // namespace PVUpdate
