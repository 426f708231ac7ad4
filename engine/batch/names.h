// Helpers shared by the batch module's own files; not for other modules.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "batch/imgbatch.h"

namespace imgbatch {

// folder + "/" + name without a doubled '/'; an empty folder gives the name.
std::string Join(const std::string& folder, const std::string& name);
// The extension the output gets: the forced one without a leading '.', or
// the source's.
std::string WantedExt(const Plan& plan, const std::string& src);
// A target size can be met for this output extension (as WantedExt gives
// it): only the JPEG writer's quality is fitted.
bool FitsBySize(const std::string& ext);

// RunOne in two halves, so that several files can be made at once and placed
// one after another. PrepareOne loads, transforms and encodes (false with
// result.error when loading or a step failed); PlaceOne then does what RunOne
// does from choosing the destination on, with the same outcome, an encoding
// failure included. Under the Skip policy, a file whose name exists (by
// exists, which may be empty) is not encoded ahead: it will most likely be
// skipped, and if the name is free by its turn after all, PlaceOne makes it
// then.
struct Made {
  bool deferred = false;  // not encoded: expected to be skipped
  bool encoded = false;
  std::vector<uint8_t> bytes;  // the file to write
  std::string err;             // why encoding failed
  imgio::SaveOpt opt;
  imgio::FileId srcId;         // the source read, for a save over it
  imgio::SaveResult save;      // what happened to the metadata
  std::string warning;         // from fitting a target size
};
bool PrepareOne(const std::string& src, const Plan& plan, int seq, const std::function<bool(const std::string&)>& exists,
                Made& made, ItemResult& result);
bool PlaceOne(const std::string& src, const Plan& plan, int seq, const Hooks& hooks, Made& made,
              ItemResult& result);

}  // namespace imgbatch
