// The JSON-lines records of pravik-img: one formatted print and a flush each.
#pragma once
#include <string>

namespace pvcli {

// Escapes a UTF-8 text for a JSON string value; bytes that are not part of a
// valid UTF-8 sequence become U+FFFD so that the record stays valid JSON.
std::string Jesc(const std::string& text);
// The shorter rule for camera texts: control bytes dropped.
std::string CameraText(const std::string& text);

// A name or message for a text line: control characters, line separators
// and the marks that reorder letters written out as "<U+202E>", as the
// windows show them, so that no name can forge a line or disguise itself;
// bytes that are not UTF-8 become U+FFFD.
std::string Shown(const std::string& text);

void Fail(const std::string& msg);
void Warn(const std::string& msg);
void Done(int w, int h);
void InfoRecord(int w, int h, int ch, int orientation, int dispW, int dispH, const std::string& tail);
void BatchSummary(int done, int skipped, int failed);

}  // namespace pvcli
