/*
 * Follows a symbolic link's target one component at a time against a Tree of entries already
 * known, and decides whether the folder it ends in lies within a given folder. Links met on the
 * way have their own target spliced in ahead of the remaining components, so chains resolve as the
 * kernel would walk them. blockedPrefix only reads the map, checking each leading folder of a
 * path.
 */
#include "Links.h"

#include <deque>
#include <vector>

#include "Text.h"

namespace pvtool {

namespace {

// Counts the starting link as step 1, so at most 39 further links are followed before giving up.
constexpr int kMaxSteps = 40;

std::string join(const std::vector<std::string>& parts) {
  std::string out;
  for (const std::string& p : parts) {
    if (!out.empty()) out += '/';
    out += p;
  }
  return out;
}

}  // namespace

bool resolvesWithin(const Tree& tree, const std::string& linkPath, const std::string& target,
                    const std::string& within, bool topCounts) {
  if (target.empty() || target[0] == '/') return false;
  std::vector<std::string> at = splitPath(linkPath);
  // splitPath always returns at least one component, so dropping the link's own name is always
  // possible.
  at.pop_back();  // a link's target starts from the folder it is in
  std::deque<std::string> todo;
  for (std::string& c : splitPath(target)) todo.push_back(std::move(c));
  int steps = 1;
  while (!todo.empty()) {
    std::string c = std::move(todo.front());
    todo.pop_front();
    // Empty components come from "a//b" or a trailing slash and, like ".", stay in place.
    if (c.empty() || c == ".") continue;
    if (c == "..") {
      if (at.empty()) return false;
      at.pop_back();
      continue;
    }
    at.push_back(c);
    auto it = tree.find(join(at));
    // Names absent from the tree, and files, are taken as folders and simply descended into.
    if (it == tree.end() || it->second.kind != Kind::Link) continue;
    if (++steps > kMaxSteps) return false;
    const std::string& next = it->second.target;
    if (next.empty() || next[0] == '/') return false;
    at.pop_back();
    std::vector<std::string> parts = splitPath(next);
    todo.insert(todo.begin(), parts.begin(), parts.end());
  }
  std::string end = join(at);
  if (within.empty()) return topCounts || !end.empty();
  // Matching against within plus "/" keeps "ab" from counting as below "a".
  return end == within || end.compare(0, within.size() + 1, within + "/") == 0;
}

std::string blockedPrefix(const Tree& tree, const std::string& path) {
  for (size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1)) {
    auto it = tree.find(path.substr(0, slash));
    if (it != tree.end() && it->second.kind != Kind::Dir) return it->first;
  }
  return "";
}

}  // namespace pvtool
