// A bundle's signed file list, .pvsign/list:
//   PVSIG1
//   Identifier=…
//   TeamIdentifier=…
//   Version=…
//   d<TAB>MODE<TAB>PATH
//   f<TAB>MODE<TAB>SIZE<TAB>SHA256<TAB>PATH
//   l<TAB>TARGET<TAB>PATH
// every line ended by LF, entries sorted by PATH bytewise, each once.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Links.h"

namespace pvtool {

struct Listed {
  Kind kind;
  unsigned mode = 0;  // folders and files
  uint64_t size = 0;  // files
  std::string sha256; // files
  std::string target; // links
  std::string path;
};

struct FileList {
  std::vector<std::string> header;  // the three lines after PVSIG1
  std::vector<Listed> entries;
};

// Mode bits no entry may have: setuid, setgid, sticky, group or other write.
constexpr unsigned kForbiddenBits = 07022;

// The list's header lines as written (display needs no more); false when
// the first four lines are not all there or the first is not "PVSIG1".
bool readHeader(const std::string& bytes, std::vector<std::string>& header);

// Reads the whole list; false with the reason for any broken rule.
bool parseList(const std::string& bytes, FileList& out, std::string& why);

}  // namespace pvtool
