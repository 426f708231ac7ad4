// Batch plans and their per-file runner. Plain records and plain functions:
// nothing keeps state between calls. The engine reaches the file system only
// through imgio::Load, imgio::Save and the caller's hooks.
#pragma once
#include <functional>
#include <string>
#include <vector>

#include "io/imgio.h"

namespace imgbatch {

enum StepKind { Rotate = 0, Flip = 1, Exif = 2, Resize = 3, Rename = 4 };
enum ResizeMode { Percent = 0, Pixels = 1, Long = 2, Short = 3, Kb = 4 };
enum NameCase { Keep = 0, Lower = 1, Upper = 2 };
enum Where { Same = 0, Sub = 1, Pinned = 2 };
enum Clash { Number = 0, Skip = 1, Overwrite = 2 };

// One step of a plan; only the fields of its kind matter.
struct Step {
  int kind = Rotate;
  int deg = 90;             // rotate: clockwise 90, 180 or 270
  bool horizontal = true;   // flip: left-right when true, else top-bottom
  int mode = Percent;       // resize
  double pct = 100;         // resize by percent
  int w = 0;                // resize to pixels (0 or less: not given)
  int h = 0;
  bool keepRatio = true;    // resize to pixels: fit inside w x h
  int axis = 0;             // resize: length of the long or the short side
  int kb = 0;               // resize Kb: target file size in kilobytes (1024 bytes)
  std::string pattern;      // rename: "{n}" and "{name}" are replaced
  int start = 1;            // rename: "{n}" is start + sequence number
  int nameCase = Keep;      // rename
};

struct Plan {
  std::vector<Step> steps;  // in order of application
  int where = Same;
  std::string subName;      // folder inside the source's folder, for Sub
  std::string pinned;       // destination folder, for Pinned
  std::string prefix;
  std::string suffix;
  int clash = Number;
  // Move each source to the Trash after its save, unless the result dropped
  // part of it (ItemResult::dropped), the source is damaged, or it is no
  // longer the file that was read: such a source is kept.
  bool deleteOriginal = false;
  int quality = 90;
  // Extension of every output (a leading '.' is dropped); empty keeps the
  // source's extension.
  std::string forceExt;
};

// What a path is to the run in hand, seen from the file being placed.
enum class RunFile {
  None,
  LaterInput,    // an input still to be read
  EarlierInput,  // an input already read (not the file's own source)
  Result,        // a file written earlier in the same run
};

// Caller-supplied file-system services; each may be empty.
struct Hooks {
  std::function<bool(const std::string& path)> exists;
  // Creates the folder with its parents; must succeed when it already exists.
  std::function<bool(const std::string& folder, std::string& err)> makeDir;
  std::function<bool(const std::string& path, std::string& err)> trash;
  // What path is to the same run: a result never replaces another input of
  // it, read or not, nor a result written earlier in it (that file fails
  // instead), so that overwriting only ever replaces files that were there
  // before the run.
  std::function<RunFile(const std::string& path)> ofRun;
};

struct ItemResult {
  std::string src;
  std::string dst;          // also when skipped
  bool ok = false;          // written, or skipped by the clash policy
  bool skipped = false;
  bool overwrote = false;
  bool deletedSrc = false;
  imgio::SaveResult save;
  std::string error;        // failure, or the Trash failure of a written file
  std::string damage;       // the loader's damage note: the source was read only in part
  // What the written file leaves out of the source (imgio::SaveDrops: its
  // further pages, animation, depth, transparency, CMYK model or colour
  // profile); empty when nothing or skipped.
  std::string dropped;
  // The source's metadata that no writer carries (imgio::SaveLeavesOut),
  // when the file was written over its source (also a warning in save.why);
  // empty otherwise.
  std::string leftOut;
  // To go to the Trash, but kept: the result dropped part of it, the source
  // is damaged, or it is no longer the file that was read (keptWhy says which).
  bool keptSrc = false;
  std::string keptWhy;
};

// Checks made before any file is touched; the first failure gives err.
bool Validate(const Plan& plan, std::string& err);

// New size of a resize step for a w x h picture.
bool PlanSize(int w, int h, const Step& step, int& outW, int& outH, std::string& err);

// The new base name that a rename step gives the source.
std::string ApplyRename(const std::string& src, const Step& step, int seq);

// The file name (stem and extension, no folder) that the plan gives the
// source; false with a message when it is not a plain name of one folder
// entry (a rename pattern can put '/', NUL or a bare "." or ".." into it).
bool CheckName(const std::string& src, const Plan& plan, int seq, std::string& err);

// The destination of the source; exists (may be empty) drives the clash
// policy, which sets overwrite or skip.
std::string PlanPath(const std::string& src, const Plan& plan, int seq,
                     const std::function<bool(const std::string&)>& exists, bool& overwrite, bool& skip);

// The source may go to the Trash: asked for, and not the file just written.
bool MayDeleteOriginal(const Plan& plan, const std::string& src, const std::string& dst);

// Loads, transforms and saves one source; false with result.error on failure.
bool RunOne(const std::string& src, const Plan& plan, int seq, const Hooks& hooks, ItemResult& result);

// What RunOne gave for srcs[index].
using Report = std::function<void(size_t index, bool ran, const ItemResult& result)>;

// RunOne over every source with the sequence numbers firstSeq, firstSeq + 1,
// ... and report called for each in their order. Up to imgpool::Workers()
// files are loaded, transformed and encoded at once (one decoded picture per
// worker); destinations are chosen, clashes decided and files written and
// reported one at a time in the sources' order, so every outcome is the one
// of calling RunOne for each in turn. Hooks and report are called from
// worker threads, never two at once.
void RunMany(const std::vector<std::string>& srcs, const Plan& plan, int firstSeq, const Hooks& hooks,
             const Report& report);

// Path pieces; paths are byte strings and only '/' separates.
std::string DirOf(const std::string& path);   // "/" for a file in the root folder
std::string BaseOf(const std::string& path);  // file name without its extension
std::string ExtOf(const std::string& path);   // lower-cased, without the dot
// One file: the same file when both exist (a name under another letter case
// too, on a file system that folds case: imgio::CaseFoldedSame), else the
// same normalised text.
bool SamePath(const std::string& a, const std::string& b);

}  // namespace imgbatch
