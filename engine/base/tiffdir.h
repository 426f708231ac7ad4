// One reader of TIFF directories (IFDs), for TIFF files and for the
// TIFF-structured camera-data blocks alike: the entries' tags, types, counts
// and where their values lie, every position checked in 64-bit arithmetic.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace tiffdir {

// One usable entry. pos is the absolute position of its first value in the
// data: the entry's own value field when the values take at most 4 bytes,
// else block begin + the stored offset.
struct Entry {
  uint16_t tag = 0;
  uint16_t type = 0;
  uint32_t count = 0;
  uint64_t pos = 0;
};

// A TIFF-structured block within data: begin is its "II"/"MM" mark, offsets
// stored in it count from there, and nothing at or after end is read.
struct Block {
  const uint8_t* data = nullptr;
  size_t begin = 0;
  size_t end = 0;
  bool be = false;
};

// Bytes per value of a field type (TIFF 6.0, types 1..12); 0 for any other.
uint32_t TypeSize(uint32_t type);

enum class Status {
  kOk,
  kOutside,    // the directory's entry count lies outside the block
  kTruncated,  // its entries (and the next-directory link, when asked) do not
};

// Appends the entries of the directory at block begin + offset, in file
// order. An entry of an unknown type is skipped without looking at its value;
// so is one whose values would end beyond the block. withLink: the 4-byte
// link to the next directory must lie within the block as well (it is never
// followed). Nothing is appended unless the result is kOk.
Status Read(const Block& b, uint64_t offset, bool withLink, std::vector<Entry>& out);

// The first entry with the tag, or null.
const Entry* First(const std::vector<Entry>& entries, uint16_t tag);

}  // namespace tiffdir
