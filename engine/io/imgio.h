// The engine's one road from a file to pixels and from pixels to a file.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ops/buf.h"

namespace imgfmt {
struct Format;
}

namespace imgio {

// Which file a path named when it was read: a save in place compares it just
// before the replacing rename, so that a file another program changed,
// replaced or removed meanwhile is not overwritten with the old picture.
struct FileId {
  bool known = false;  // false for bytes that did not come from a file
  uint64_t dev = 0;
  uint64_t ino = 0;
  int64_t size = 0;
  int64_t mtimeSec = 0;
  int64_t mtimeNsec = 0;
  bool operator==(const FileId& o) const {
    return known == o.known && dev == o.dev && ino == o.ino && size == o.size && mtimeSec == o.mtimeSec &&
           mtimeNsec == o.mtimeNsec;
  }
};

// What a loaded file holds beside the picture the loader gives, as its
// headers and chunks tell (no pixel is read for it): set against what a
// writer keeps, it tells what a save would lose (SaveDrops) or leave out
// (SaveLeavesOut). Every reader fills the parts its format has.
struct Holds {
  bool morePages = false;  // a TIFF's further pages, a HEIF's further top-level pictures
  bool animated = false;   // frames of a GIF, PNG, WebP or AVIF animation
  int depth = 8;           // bits per sample stored (a deep AVIF or HEIF gives 8-bit pixels)
  bool alpha = false;      // transparency
  bool cmyk = false;       // stored as CMYK; the pixels are RGB
  // The colour profile that describes the pixels as loaded; empty when there
  // is none or the loader converted them to sRGB.
  std::vector<uint8_t> icc;
  // Metadata that no writer carries from this file (a JPEG's camera data,
  // profile and XMP travel into a JPEG, see SaveOpt::meta).
  bool exif = false;
  bool xmp = false;
  bool text = false;        // PNG text chunks, TIFF description, artist and the like
  bool resolution = false;  // pixels per inch or centimetre
};

// One loaded file; moved, never shared.
struct Loaded {
  imgops::Buf buf;              // decoded pixels, already upright
  int orientation = 0;          // camera orientation 1..8 as the file states it, 0 when none
  bool uprighted = false;       // the pixels were turned while loading
  std::vector<uint8_t> src;     // the file bytes, when the caller asked to keep them
  bool srcIsJpeg = false;       // the file starts with a JPEG start-of-image marker
  std::string path;             // as passed in
  std::string note;             // translated remark that is not an error
  // Translated note that the decoder met damage but still gave a picture
  // (the rest filled in); empty when the file read whole.
  std::string damage;
  // The pixels were converted from the file's embedded colour profile to
  // sRGB, so that profile no longer describes them and must not be carried.
  bool iccConverted = false;
  FileId id;  // the file read, when Load read one
  Holds holds;
};

// Result of a header probe.
struct Probe {
  int w = 0;
  int h = 0;
  int ch = 0;
  int orientation = 0;
};

bool ReadAll(const std::string& path, std::vector<uint8_t>& bytes, std::string& err);
// The identity of the file path names now (following links); false when
// there is none.
bool FileIdOf(const std::string& path, FileId& id);
bool Load(const std::string& path, Loaded& out, std::string& err, bool keepSource);

// The size a picture is about to be resampled to, told from the upright size
// of the stored picture (a side of 0 does not matter); false for none.
using Target = std::function<bool(int w, int h, int& targetW, int& targetH)>;
// Load for a picture about to be made smaller: a JPEG whose stored picture
// is at least twice the target in both directions is decoded at 1/2, 1/4 or
// 1/8 (the largest reduction that still covers the target; 1/8 only when it
// leaves five times the target to resample), then turned upright as usual;
// everything else loads as Load does. The caller resamples to the target it
// computed, never from the loaded size.
bool LoadForSize(const std::string& path, const Target& target, Loaded& out, std::string& err, bool keepSource);
// Load for a picture about to be turned clockwise by deg (90, 180 or 270; any
// other value loads as Load does): the result is the upright picture turned
// so. A JPEG is decoded straight into it, so that no second picture is held;
// other files are turned after decoding. uprighted still tells of the camera
// orientation alone.
bool LoadTurned(const std::string& path, int deg, Loaded& out, std::string& err, bool keepSource);
bool Info(const std::string& path, Probe& out, std::string& err);
// Keeps of loaded.src only what a save carries from it: nothing of a source
// other than a JPEG, and of a JPEG the part before its picture data (the
// metadata segments).
void DropUncarriedSource(Loaded& loaded);
// Load and Info on bytes already read, i.e. everything after ReadAll; path
// only names the file in messages. The fuzz targets and regression tests
// enter here.
bool LoadFromBytes(std::vector<uint8_t> bytes, const std::string& path, Loaded& out, std::string& err,
                   bool keepSource);
bool InfoFromBytes(const std::vector<uint8_t>& bytes, const std::string& path, Probe& out, std::string& err);
// The bytes in which the camera-data reader is to look.
std::vector<uint8_t> ExifSource(const std::vector<uint8_t>& fileBytes);
// The format table's row for what the loader takes these bytes for, by its
// own first-byte tests in its own order (a container by the coding of its
// primary picture); null for a container whose picture is neither AV1 nor
// HEVC. Anything no test claims falls to TGA, as in the loader.
const imgfmt::Format* DetectFormat(const std::vector<uint8_t>& bytes);

struct SaveOpt {
  int quality = 90;
  const Loaded* meta = nullptr;  // source whose camera data, profile and XMP travel
  bool pixelsRotated = false;    // a carried orientation tag must become 1
  // Never replace an existing file: the final rename is made without
  // replacing (renameat2 with RENAME_NOREPLACE, or link and unlink where that
  // is not supported), so a file that appears at the destination after the
  // caller's check stays. When the destination is taken the temporary file is
  // removed, the save fails and SaveResult::taken is set; so it is when
  // another writer holds the destination's temporary file, which is about to
  // take the name.
  bool noReplace = false;
  // Replace only the file that was loaded: when the destination is no longer
  // that file (changed, replaced or removed by another program), nothing is
  // written, the save fails and SaveResult::changed is set. Checked before
  // writing and again just before the replacing rename. Null: not checked.
  const FileId* expect = nullptr;
};

struct SaveResult {
  bool metaWanted = false;
  bool metaKept = false;
  bool orientReset = false;
  std::string why;  // warning when carrying the metadata failed
  bool taken = false;  // noReplace: the destination or its temporary file existed, nothing was written
  bool changed = false;  // expect: the destination was not the loaded file, nothing was written
  bool gone = false;     // with changed: nothing was there any more (moved away or deleted)
  // Another save of this same program holds the destination's temporary
  // file: it is about to put its own picture in place. Nothing was written.
  bool savingHere = false;
  // The errno of the system call that failed the write (making, writing,
  // syncing or renaming the temporary file); 0 when none did.
  int sysError = 0;
};

// A save's system failure in the user's words: the disk full, over quota or
// read-only, writing not permitted, or else the system's own text; empty for 0.
std::string WriteFailureWhy(int code);
// The message of a failed write followed by its cause in those words
// (" · " between them); the message alone for 0.
std::string WithWriteFailureWhy(const std::string& message, int code);

// A picture made ready for the encoder of one extension: composited on white
// where the format keeps no transparency, and reduced to its 8-bit view where
// it keeps no 16 bits. It refers to the picture given to Prepare, which must
// outlive it; prepared once, it can be encoded several times (the batch tries
// qualities on it).
struct Prepared {
  Prepared() = default;
  Prepared(const Prepared&) = delete;
  Prepared& operator=(const Prepared&) = delete;

  const imgfmt::Format* format = nullptr;  // the table's row for the extension
  const imgops::Buf* pic = nullptr;        // what the encoder gets: the picture, flat or scratch
  imgops::Buf flat;
  imgops::Buf scratch;
};

// ext is lower case, without the dot. False with the message when the picture
// is not whole or the extension has no writer.
bool Prepare(const std::string& ext, const imgops::Buf& buf, Prepared& out, std::string& err);
// Encodes a prepared picture into bytes (replaced); quality 1..100 matters to
// JPEG, WebP and AVIF.
bool Encode(const Prepared& prepared, int quality, std::vector<uint8_t>& bytes, std::string& err);

// What saving pic, the picture made from the file src was loaded from, to
// path (by its extension's writer) would lose of what the file holds
// (src.holds): further pages, the animation, bits per sample beyond what is
// written (the writer's and pic's: a tone operation makes it 8-bit),
// transparency the writer composites on white, the CMYK colour model, and a
// colour profile the written file will not carry (CarriesProfile);
// translated reasons joined with " · ", empty when nothing is lost or the
// extension has no writer. A save in place that loses any of it is refused.
std::string SaveDrops(const Loaded& src, const imgops::Buf& pic, const std::string& path);
// The same comparison (the viewer's question asks it by this name).
std::string SaveLoses(const Loaded& src, const imgops::Buf& pic, const std::string& path);
// The metadata of src that a save leaves out (EXIF, XMP, text, resolution of
// a PNG, TIFF or WebP; a JPEG's travel into a JPEG): one translated warning,
// empty when none. It never blocks a save.
std::string SaveLeavesOut(const Loaded& src, const std::string& path);
// Whether a file written by format's writer carries src's colour profile for
// pixels of ch channels: a PNG, TIFF or WebP writes it back, a JPEG carries a
// JPEG source's; never onto pixels of another colour model than the
// profile's (a CMYK profile on RGB pixels, an RGB one on gray).
bool CarriesProfile(const imgfmt::Format& format, const Loaded& src, int ch);

// The message for a path that names something other than a regular file (a
// FIFO, socket, device or folder): such a path is neither read nor written,
// so that nothing ever waits on it.
std::string NotRegularFile(const std::string& path);
// Whether something is at path (following links) that is not a regular
// file; told from its status alone, without opening it.
bool NotRegular(const std::string& path);

// Whether the folder's listing holds an entry of exactly that name.
using Listed = std::function<bool(const std::string& folder, const std::string& name)>;
// Whether a and b, names in one folder that differ only in ASCII letter case,
// reach one file on a file system that folds case but gives each spelling an
// identity of its own (a FAT card through FUSE): both answer as regular files
// of the same size and modification time, and the folder lists one spelling
// only. Two files that merely look alike are both listed, so never count.
// listed: the folder's listing (null: the folder is read).
bool CaseFoldedSame(const std::string& a, const std::string& b, const Listed& listed = nullptr);

// Whether dest names the file loaded from src (id, the loaded identity):
// the file that was read, or whatever src names now (so a file another
// program put in its place counts), or the same path, or src under another
// letter case on a file system that folds it (CaseFoldedSame).
bool OverSource(const std::string& src, const FileId& id, const std::string& dest);
// For a save to dest of a picture loaded from src, with its identity, damage
// note and what the result drops of the file (SaveDrops): over the source
// itself (OverSource) only the file that was read is replaced (opt.expect =
// &id; id must outlive opt), a damaged source is refused (its damage note and
// why), so that what could be read of it is never written over what is still
// whole, and so is a result that drops part of the file, which stays the only
// whole copy. For another destination opt.expect is cleared (a caller may try
// several).
bool GuardSource(const std::string& src, const FileId& id, const std::string& damage, const std::string& dropped,
                 const std::string& dest, SaveOpt& opt, std::string& err);

// Encodes by the extension and replaces the destination atomically. An
// existing destination that is read-only (no write permission for its owner,
// or none for the caller) is refused and left as it is; so is one that is
// not a regular file. The temporary file beside it (path + ".pvimg-part",
// shortened as imgmacio::BesideName does where that is too long a name)
// is held under a lock while it is written: a leftover that no live writer
// holds is removed, one that is held fails the save.
bool Save(const std::string& path, const imgops::Buf& buf, const SaveOpt& opt, std::string& err,
          SaveResult* res);

// Save for a caller that is done with the picture: its samples may go as
// soon as the encoder no longer reads them (WebP takes the whole picture into
// its own form first), so that both are not held at once. buf keeps its
// sides; its samples may be gone, whatever the outcome.
bool SaveLast(const std::string& path, imgops::Buf&& buf, const SaveOpt& opt, std::string& err,
              SaveResult* res);

// Save in two halves, for a caller that encodes several files at once and
// writes them one after another: the bytes Save would write for the path's
// extension, with the metadata carried (res reset and filled as Save fills
// it) ...
bool EncodeFile(const std::string& path, const imgops::Buf& buf, const SaveOpt& opt,
                std::vector<uint8_t>& bytes, std::string& err, SaveResult& res);
// ... and those bytes put in place as Save puts them (opt.noReplace; only
// res.taken is set here).
bool WriteFile(const std::string& path, const std::vector<uint8_t>& bytes, const SaveOpt& opt, std::string& err,
               SaveResult& res);

}  // namespace imgio
