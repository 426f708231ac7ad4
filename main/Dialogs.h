// The image window's small dialogs: a form of labelled controls, the number,
// text, size and rotation prompts, the save panel with its quality slider,
// and the camera-data, properties and formats boxes. Every one runs
// application-modal through Modal::run, never as a sheet.
//
// Object names, for a test's responder (Modal::setResponder):
//   form (Alert "form", buttons "button0" OK and "button1" Cancel; its row
//     labels are QLabels "label0", "label1"… in the accessory "grid"):
//     askNumber  QLineEdit "value"
//     askText    QLineEdit "text"
//     askSize    QLineEdit "width", QLineEdit "height", QCheckBox "lock"
//     askRotate  QComboBox "rotation" (item data: the code)
//   save panel: QFileDialog "savePanel" (widgets, not native), with the
//     QSlider "quality" beside the QLabel "qualityLabel"
//   boxes: Alert "exif", "props" and "limits"; the messages that the number
//     prompt and the save panel show are plain alerts (Alert::inform).
#pragma once
#include <QList>
#include <QObject>
#include <QString>
#include <memory>
#include <optional>
#include <utility>

#include "PVImgBridge.h"

class QCheckBox;
class QLineEdit;
class QWidget;

namespace Dialogs {

// The save panel's quality: what its slider shows, updated whenever the
// panel is confirmed. Memory only; every launch starts at 90.
inline int lastQuality = 90;

// One row of a form: its label text and its control. The form borrows the
// control while it runs; the caller owns it before and after.
using Row = std::pair<QString, QWidget*>;

// An alert titled title with OK and Cancel and the rows as a two-column grid
// (labels, then controls width - 120 wide); true when OK was chosen.
bool form(const QString& title, const QList<Row>& rows, double width = 320);

// An editable text field holding text, 160 wide.
std::unique_ptr<QLineEdit> field(const QString& text);

// A number between min and max (a decimal comma is taken as a point); none
// on Cancel, and none after the gamma message when the text is no such number.
std::optional<double> askNumber(const QString& title, const QString& label, double value, double min,
                                double max);

// The text with blanks and tabs trimmed at both ends (possibly empty); none
// on Cancel.
std::optional<QString> askText(const QString& title, const QString& label, const QString& value);

// A new width and height, both at least 1, with the ratio of w and h kept
// while the lock is on; none on Cancel or when either text is no such whole
// number. A number beyond what a picture side can hold comes back as
// INT_MAX, so that the resize itself refuses it with its own message.
std::optional<std::pair<int, int>> askSize(int w, int h);

// 90, 180 or 270 (clockwise turns), -1 (left-right mirror) or -2
// (top-bottom flip); none on Cancel.
std::optional<int> askRotate();

// The path to save to, its extension one the engine writes (in any case);
// none on Cancel, and none after the format message for any other
// extension. suggest (may be empty) gives the starting folder and name.
std::optional<QString> askSavePath(const QString& suggest);

// The camera data of the file at path; with a position, a second button
// opens it on the web map.
void showExif(const QString& path);
// Size, channels and depth of img, and for a file (path not empty) its size
// on disk, its print size and its full path.
void showProps(const PVImg& img, const QString& path);
// The formats the viewer reads and writes.
void showLimits();

// The size prompt's ratio keeper: while lock is on, a width typed into fw
// sets fh to keep w:h, and a height typed into fh sets fw. Only the user's
// edits (textEdited) reach it, so its own changes do not echo.
class SizeKeeper final : public QObject {
 public:
  SizeKeeper(QLineEdit* width, QLineEdit* height, QCheckBox* ratioLock, long long pictureW,
             long long pictureH);
  // Reacts to an edit of sender, one of the two fields.
  void controlTextDidChange(QObject* sender);

  QLineEdit* const fw;
  QLineEdit* const fh;
  QCheckBox* const lock;
  const long long w;
  const long long h;
};

}  // namespace Dialogs
