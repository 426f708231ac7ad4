// Where a symbolic link of a bundle leads, worked out as the kernel would
// follow it, from the entries known so far (unpacked, or listed).
#pragma once

#include <map>
#include <string>

namespace pvtool {

enum class Kind { Dir, File, Link };

struct Node {
  Kind kind;
  std::string target;  // links only
};

// Paths relative to the top, without "." or ".." components or a final "/".
using Tree = std::map<std::string, Node>;

// The folder a link at `linkPath` with `target` resolves into must be
// `within` or lie below it; `within` empty stands for the top itself, which
// counts only when `topCounts`. Links met on the way are followed through
// `tree` (40 steps at most, this link included); names not in `tree` are taken
// as plain folders. False for an absolute target, one that climbs above the
// top, or too many steps.
bool resolvesWithin(const Tree& tree, const std::string& linkPath, const std::string& target,
                    const std::string& within, bool topCounts);

// The first proper prefix of `path` that `tree` holds as a link or a file
// (something no entry may lie below), or "" when there is none.
std::string blockedPrefix(const Tree& tree, const std::string& path);

}  // namespace pvtool
