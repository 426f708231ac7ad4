// The viewer's one door to the engine and the translations: model classes
// that carry pictures, documents and results across, and the bridge's static
// operations. Nothing here keeps state between calls.
#pragma once
#include <QByteArray>
#include <QImage>
#include <QList>
#include <QPointF>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "batch/imgbatch.h"
#include "io/imgio.h"
#include "ops/buf.h"

// An immutable picture; "the same picture" means the same PVImgRef.
class PVImg final {
 public:
  // Takes the caller's samples without copying them; the caller's buffer
  // keeps its header and is left without samples. No validity check here.
  explicit PVImg(imgops::Buf& buf);
  PVImg(const PVImg&) = delete;
  PVImg& operator=(const PVImg&) = delete;

  const imgops::Buf* buf() const { return buf_.get(); }
  // The screen image (sRGB), built on the first call and cached; null, and
  // not cached, when the buffer is unusable. Opaque 8-bit samples are shown
  // as they lie (Grayscale8, RGB888, RGBX8888: a read-only view that keeps
  // the buffer alive); any other picture gets a premultiplied ARGB32 copy.
  // Not synchronised: one thread at a time until it exists.
  QImage cgImage() const;
  // Releases the cached screen image (copies handed out stay valid); the
  // next cgImage() builds it again. For a picture kept off screen, such as
  // an undo step. Main thread only, like the cache itself.
  void dropScreenImage() const;
  int width() const { return buf_->w; }
  int height() const { return buf_->h; }
  int channels() const { return buf_->ch; }
  int bits() const { return buf_->depth; }
  long long byteSize() const { return static_cast<long long>(buf_->px.size()); }

 private:
  std::shared_ptr<const imgops::Buf> buf_;
  mutable QImage screen_;
};
using PVImgRef = std::shared_ptr<const PVImg>;

// A picture loaded from a file with what the loader learned about it.
class PVDoc final {
 public:
  // Moves every field of the caller's value in (the samples into the
  // picture); the caller is left with its buffer header only.
  explicit PVDoc(imgio::Loaded& loaded);
  PVDoc(const PVDoc&) = delete;
  PVDoc& operator=(const PVDoc&) = delete;

  // Header-only: the samples live in image(). The save's metadata source.
  const imgio::Loaded* loaded() const { return loaded_.get(); }
  QString path() const;  // empty when the path is not UTF-8
  PVImgRef image() const { return image_; }
  int orientation() const { return loaded_->orientation; }
  bool uprighted() const { return loaded_->uprighted; }
  bool srcIsJpeg() const { return loaded_->srcIsJpeg; }
  QString note() const;
  QString damage() const;  // the loader's damage note, empty when whole
  // What the user is told on showing the picture: the damage first, since it
  // matters before editing or saving, then the note; empty when neither.
  QString remarks() const;
  // The same document with another picture in place of its own; null lets
  // go of the picture (its tab's pictures wait in scratch files meanwhile).
  std::shared_ptr<const PVDoc> withImage(std::shared_ptr<const PVImg> image) const;

 private:
  PVDoc(std::shared_ptr<const imgio::Loaded> loaded, std::shared_ptr<const PVImg> image)
      : loaded_(std::move(loaded)), image_(std::move(image)) {}
  std::shared_ptr<const imgio::Loaded> loaded_;
  PVImgRef image_;
};
using PVDocRef = std::shared_ptr<const PVDoc>;

struct PVOpResult {
  PVImgRef img;   // null when the operation failed or produced nothing
  QString error;  // empty (not null) on success
};

struct PVLoadResult {
  PVDocRef doc;
  QString error;
  bool noMemory = false;  // it failed for want of memory alone
};

struct PVSaveResult {
  bool ok = false;
  bool metaWanted = false;
  bool metaKept = false;
  bool orientReset = false;
  bool changed = false;  // the file was no longer the one loaded: nothing written
  bool gone = false;     // with changed: no file was there any more
  bool savingHere = false;  // another save of this program is writing that file: nothing written
  // The failure text; when a system call failed, its reason in the user's
  // words follows (a full disk, a read-only one, no permission).
  QString error;
  QString why;
};

// Texts are null only when the file could not be read at all.
struct PVExif {
  bool has = false;
  bool hasGps = false;
  QString make;
  QString model;
  QString lens;
  QString software;
  QString dateTaken;
  double exposure = 0;
  double fnumber = 0;
  double focal = 0;
  double lat = 0;
  double lon = 0;
  double dpiX = 0;
  double dpiY = 0;
  int iso = 0;
  int orientation = 0;
};

// The coding a WebP file's header states.
struct PVWebpSource {
  bool lossless = false;
  bool animated = false;
};

struct PVAnim {
  QList<PVImgRef> frames;
  QList<int> delayMs;
  bool truncated = false;
  QString note;
};
using PVAnimRef = std::shared_ptr<const PVAnim>;

// A batch as the batch window fills it; steps are QVariantMaps keyed by
// short words ("kind", "deg", "h", "mode", "pct", ...).
struct PVBatchPlan {
  QVariantList steps;
  QString where;     // "sub", "pinned", else the source's folder
  QString subName;
  QString pinned;
  QString prefix;
  QString suffix;
  QString forceExt;  // without the dot; empty keeps the source's
  QString clash;     // "skip", "overwrite", else numbered names
  bool deleteOriginal = false;
  int quality = 0;   // 0 stands for 90
};

struct PVBatchItem {
  QString src;
  QString dst;    // empty when the file failed before it was planned
  QString error;
  bool ok = false;
  bool skipped = false;
  bool overwrote = false;
  bool deletedSrc = false;
  bool metaWanted = false;
  bool metaKept = false;
  QString damage;  // the source was read only in part (the loader's note)
  QString dropped;       // what the written file leaves out of the source
  bool keptSrc = false;  // to go to the Trash, but kept ...
  QString keptWhy;       // ... for this reason
};

class PVImgBridge {
 public:
  PVImgBridge() = delete;

  // Files and formats.
  static PVLoadResult load(const QString& path, bool keepSource);
  // Encoded bytes, such as a PNG another program put on the clipboard, on
  // the loader's road for a file of those bytes: the picture, note and
  // damage an open of that file gives. The document has no path.
  static PVLoadResult loadData(const QByteArray& bytes);
  // Keys "w", "h", "ch", "orientation"; nothing on failure.
  static std::optional<QVariantMap> info(const QString& path);
  // The same of encoded bytes, from their header alone.
  static std::optional<QVariantMap> infoData(const QByteArray& bytes);
  // With sameFile, a save over metaFrom's own file that goes ahead only while
  // the file is still the one loaded (else changed, and nothing is written).
  static PVSaveResult save(const PVImg& img, const QString& to, int quality, const PVDoc* metaFrom,
                           bool pixelsRotated, bool sameFile = false);
  // What a save of img (the document's picture, edited or not) to the path
  // (by its extension's writer) would lose of the document's file: its
  // further pages, animation, depth, transparency, CMYK model or a colour
  // profile the new file will not carry; empty when nothing.
  static QString saveLoses(const PVDoc& doc, const PVImg& img, const QString& to);
  // The same comparison, said after a Save As of what the new file lacks.
  static QString saveDrops(const PVDoc& doc, const PVImg& img, const QString& to);
  static bool canWriteExtension(const QString& ext);
  static QStringList readExtensions();
  // The format table's name ("JPEG", "HEIC/HEIF") of what the loader takes
  // the file's content for, and of what its name's extension stands for;
  // empty for none (and for content of a file that cannot be read).
  static QString contentFormat(const QString& path);
  static QString nameFormat(const QString& path);
  static QStringList writeExtensions();
  static PVExif exif(const QString& path);
  // Null unless the file is a GIF of at least two frames.
  static PVAnimRef loadAnim(const QString& path, long long budgetBytes);
  // A pasted picture that came as bare pixels: 3 channels when fully opaque,
  // else 4; null when empty. Samples in a colour space other than sRGB are
  // turned into sRGB; sRGB's primaries with a plain 2.2 gamma count as sRGB.
  // noMemory (when given) tells a picture refused for want of memory.
  static PVImgRef fromCGImage(const QImage& image, bool* noMemory = nullptr);
  // The WebP coding of the document's kept source; nothing when it kept no
  // source or the source is no WebP.
  static std::optional<PVWebpSource> sourceWebp(const PVDoc& doc);

  // File commands that never replace a name that is taken. Each gives false
  // with the system's text in error (when not null); a taken name is EEXIST,
  // which taken (when not null) reports on its own. A move across file
  // systems copies, syncs and only then removes the source. A copy takes its
  // name only whole. With trashOld, the file the user chose to replace goes
  // to the Trash once the new one is whole, just before it takes the name.
  static bool renameNoReplace(const QString& from, const QString& to, QString* error, bool* taken = nullptr);
  static bool moveNoReplace(const QString& from, const QString& to, QString* error, bool trashOld = false);
  static bool copyExclusive(const QString& from, const QString& to, QString* error, bool trashOld = false);
  // Moves the file to the user's Trash; false with the reason in error.
  static bool trash(const QString& path, QString* error);
  // What tells one state of the file at path (links followed) from another:
  // the file itself, its size and the time it was last written. Empty when
  // nothing is there.
  static QByteArray fileState(const QString& path);
  // The engine's refusal of a path that names something other than a
  // regular file (a FIFO, socket, device or folder), told without opening
  // it; empty for a regular file or nothing at all.
  static QString notRegularFile(const QString& path);
  // Whether the file name is that of a save's temporary file.
  static bool isPartFile(const QString& name);
  // Removes such a file that no live writer holds (a killed save's leftover).
  static void removeIfLeftover(const QString& path);
  // From now on, an ending that runs code of ours (exit() from any thread,
  // as on a lost display, or a signal that can be caught) first removes the
  // temporary files of the saves under way.
  static void removePartFilesWhenEnding();

  // Pixel operations: a new picture, or no picture and a non-empty error.
  static PVOpResult rotate(const PVImg& img, int degrees);
  static PVOpResult flip(const PVImg& img, bool horizontal);
  static PVOpResult crop(const PVImg& img, int x, int y, int w, int h);
  static PVOpResult resize(const PVImg& img, int w, int h);
  static PVOpResult adjust(const PVImg& img, int brightness, int contrast);
  static PVOpResult grayscale(const PVImg& img);
  static PVOpResult autoLevel(const PVImg& img);
  static PVOpResult autoContrast(const PVImg& img);
  static PVOpResult gamma(const PVImg& img, double value);
  static PVOpResult levels(const PVImg& img, int inBlack, int inWhite, double gamma, int outBlack,
                           int outWhite);
  static PVOpResult applyLut(const PVImg& img, const QByteArray& lut);
  static PVOpResult flattenOnWhite(const PVImg& img);
  // The 256-byte table of a tone curve; nothing, with the message in error
  // when error is not null, on failure.
  static std::optional<QByteArray> curveLut(const QList<QPointF>& points, QString* error);

  // Previews, thumbnails and the undo budget.
  static PVImgRef toneThumb(const PVImg& img);  // never null
  static QList<int> histogram(const PVImg& img);
  // Safe on several threads at once; srcW and srcH may be null.
  static PVImgRef thumbnail(const QString& path, int maxSide, int* srcW, int* srcH);
  // Entries to drop from the front of the undo list, then of the redo list.
  static std::pair<size_t, size_t> trimUndo(const QList<long long>& undo, const QList<long long>& redo,
                                            long long budget);

  // Batches; each call converts the plan anew.
  static std::optional<QString> batchValidate(const PVBatchPlan& plan);
  static int batchOverwriteCount(const QStringList& paths, const PVBatchPlan& plan);
  // The files of the same run that the result never replaces: later, the
  // inputs still to be read; earlier, those read before (the file's own source
  // excepted); written, the results the run has made so far.
  static PVBatchItem batchRun(const QString& path, const PVBatchPlan& plan, int seq, const QStringList& later = {},
                              const QStringList& earlier = {}, const QStringList& written = {});
  static imgbatch::Plan toEnginePlan(const PVBatchPlan& plan);
  // Step values: numbers (a real truncates, a flag is 0 or 1) or texts (the
  // leading number after blanks); anything else 0 or false.
  static int readInt(const QVariant& v);
  static double readReal(const QVariant& v);
  static bool readBool(const QVariant& v);

  // Texts.
  static QString tr(const QString& key);
  static QString lang();
  static bool isRtl();
  static int missCount();
};

namespace imgmacio {
class Replacement;
}

// A whole new file for dest from a writer that takes a path (the PDF
// printer): it has no name while it is written, and commit puts it over dest
// as every save does, its attributes kept; dropped uncommitted, it leaves
// nothing. Errors are the system's texts.
class PVReplacement final {
 public:
  explicit PVReplacement(const QString& dest);
  ~PVReplacement();
  PVReplacement(const PVReplacement&) = delete;
  PVReplacement& operator=(const PVReplacement&) = delete;

  bool begin(QString* error);
  QString writePath() const;  // after begin
  // Why the new file takes no more bytes (a full disk, the size limit);
  // empty when it does.
  QString writeError() const;
  bool commit(QString* error);

 private:
  std::unique_ptr<imgmacio::Replacement> file_;
};

// The file-system services that batches get from the bridge.
bool BatchExistsHook(const std::string& path);
// Makes each missing folder of the path in turn; err is strerror's text.
bool BatchMakeDirHook(const std::string& folder, std::string& err);
bool BatchTrashHook(const std::string& path, std::string& err);

// Text crossing the bridge: engine bytes that are not UTF-8 give the empty
// text; a text the engine cannot take as UTF-8 gives it the empty text.
namespace pvbridge {
QString FromEngine(const std::string& bytes);
std::string ToEngine(const QString& text);

// The wrapper of every pixel operation: runs op on the picture's shared
// buffer and gives exactly one of a new picture (taking op's output, when
// that is usable) or a non-empty error (op's, else "바뀐 것이 없습니다").
using EngineOp = std::function<bool(const imgops::Buf& in, imgops::Buf& out, std::string& err)>;
PVOpResult RunOp(const PVImg& img, const EngineOp& op);
}  // namespace pvbridge
