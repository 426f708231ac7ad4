// The update's two transfers: the signed manifest and the new version.
#pragma once
#include <QString>
#include <cstdint>
#include <string>

namespace PVUpdate {

struct Entry;
struct Fetch;
class Panel;

// The manifest's bytes, or none and the failure word (which may be empty):
// "no-manifest" with that word.
struct ManifestFetch {
  std::string bytes;
  std::string word;
  bool ok() const { return word.empty() && !bytes.empty(); }
};

// GET https://<host>/update/v1?t=<unix seconds>, no cache; the manifest's
// silence limit, and after the manifest wait the bytes received so far.
ManifestFetch fetchManifest();

struct Download {
  // Not empty when the folder or the file could not be made (nothing was
  // fetched then).
  QString failure;
  std::string folder;  // the download folder, once made
  std::string path;    // the archive in it, once made
  // The folder's app.lock, held from the folder's making (-1: none): no
  // start-up of another viewer clears the folder while this is open.
  int lock = -1;
  // The transfer's failure word; empty: none. Ev::writeFailed also when the
  // folder or the file could not be made for want of room.
  std::string err;
  int64_t got = 0;
  int64_t expect = 0;
  std::string digest;  // SHA-256 of the bytes written, 64 lower-case hex digits
};

// Downloads the archive that the entry's key names (app + "/" + file name)
// into a new folder of the private root, hashing it as it arrives; expects
// the entry's size. The caller closes the folder's lock once done with the
// folder. With a panel, the
// progress goes there and its Cancel sets f.cancelled, so f must outlive
// the panel; f stays readable afterwards (a cancel after the last byte).
Download download(Fetch& f, const std::string& app, const Entry& entry, Panel* panel);

// key as a URL path: "/" kept, unreserved characters kept, the rest %XX.
std::string pathEncode(const std::string& key);

}  // namespace PVUpdate
