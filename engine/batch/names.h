// Helpers shared by the batch module's own files; not for other modules.
#pragma once
#include <string>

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

}  // namespace imgbatch
