// The general decoder's road, with the format named from its first bytes
// before any decoder sees the file, so that only that format's checks and
// decoder run on it and its failure is told in that decoder's words. A JPEG
// goes to libjpeg-turbo (io/jpegcodec.h); StbHeader and StbDecode take PNG,
// BMP, GIF, PSD, HDR, PIC, PNM and TGA.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "ops/buf.h"

namespace imgio {

// The format stb's own tests would pick for these bytes. Tga stands for
// none of the others: stb tries TGA last and refuses what it does not take.
enum class StbKind { Jpeg, Png, Bmp, Gif, Psd, Hdr, Pic, Pnm, Tga };

StbKind SniffStb(const uint8_t* data, size_t size);

enum class StbHead {
  Ok,          // w, h and comp are the stored size, each side positive
  Unreadable,  // stb cannot read the header; only decoding can say why
  Unsafe,      // stb must not see it (a known fault of its decoder): why says
  Damaged,     // a size of 0 or below, or one the header cannot hold: why says
};

// The sizes the format's header cannot hold, the format's checks against
// stb's known faults, then stb's header probe and the sizes it reports. A top-down BMP reports its positive height.
StbHead StbHeader(StbKind kind, const uint8_t* data, size_t size, int& w, int& h, int& comp, std::string& why);

// The sides a file's own header states where stb's header probe refuses a
// file that its decoder still takes: a PIC whose area passes 2^28 pixels.
// False when there are none to tell.
bool StbDecoderSides(StbKind kind, const uint8_t* data, size_t size, int& w, int& h);

// Decodes with the format's stb decoder at the stored channel count (16-bit
// samples kept) into out; false with the loader's message, out untouched.
// The caller has taken StbHeader's refusals already; pixelBytes is what the
// picture takes by its header (0 when unknown), to tell exhausted memory
// where stb fails without a reason.
bool StbDecode(StbKind kind, const uint8_t* data, size_t size, size_t pixelBytes, imgops::Buf& out,
               std::string& err);

// Forgets stb's thread-local failure reason (defined beside stb itself).
void StbClearReason();

}  // namespace imgio
