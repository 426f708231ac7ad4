// One HTTPS transfer of the update: the manifest into memory or the new
// version straight into a file while it is hashed. https only, certificate
// checks always on, redirects followed by hand and only to the update host.
#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "update/Crypto.h"
#include "update/Manifest.h"

typedef void CURL;
typedef void CURLM;
struct curl_slist;

namespace PVUpdate {

// Redirects one transfer may follow; one more ends it with "net".
inline constexpr int maxHops = 10;

struct Fetch {
  std::string data;  // manifest bytes (manifest mode)
  int file = -1;     // the download file, open for writing; -1: manifest mode
  Sha256 hasher;     // over every byte written to file, in order
  int64_t got = 0;   // bytes written to file
  int64_t expect = 0;  // the size the manifest announced
  // After each accepted chunk in download mode, on the transfer's thread.
  std::function<void(int64_t)> onProgress;
  std::string err;  // failure word; empty: none
  bool done = false;  // the transfer has returned
  // Set from any thread: the transfer ends with "cancelled" within a
  // twentieth of a second, even on a silent line. The application quitting does the same
  // (the check then ends without an event).
  std::atomic<bool> cancelled{false};
  // Manifest mode: seconds from the first request after which a transfer
  // still under way ends as "dl-stall" (0: no such limit).
  double wait = 0;

  // The transfer's own state, reset per request.
  struct Hop {
    long status = 0;
    bool accepted = false;  // a 200 that passed the response check
    std::string host;       // the host this request went to
  } hop;
  CURL* easy = nullptr;
  std::chrono::steady_clock::time_point started{};
  // The silence limit, and when the last byte (of headers or body) arrived
  // or the request began.
  double silence = 0;
  std::chrono::steady_clock::time_point lastByte{};

  bool downloading() const { return file >= 0; }
  // Sets err: a word that replaces takes the place of an earlier one, one
  // that does not only fills an empty err.
  void fail(const char* word, bool replaces);
};

// host, or "www." + host, byte for byte.
bool hostAllowed(const std::string& h);

struct CurlFree {
  void operator()(CURL* c) const;
  void operator()(curl_slist* l) const;
};
// CURLM is void as CURL is: a deleter of its own.
struct MultiFree {
  void operator()(CURLM* m) const;
};
// A configured handle and the lists it points at; empty when libcurl
// refused any setting.
struct Session {
  std::unique_ptr<CURL, CurlFree> easy;
  std::unique_ptr<CURLM, MultiFree> multi;  // drives easy, so that the limits are looked at often
  std::unique_ptr<curl_slist, CurlFree> connectTo;
  std::unique_ptr<curl_slist, CurlFree> headers;
  CURL* get() const { return easy.get(); }
};

// One libcurl handle for f: https only, peer and host verified, TLS 1.2 at
// least, timeout seconds of silence allowed (connecting included; measured
// from the last byte received, not as an average rate), the
// configured total; its callbacks are f's. Also blocks SIGPIPE on this
// thread (the transfer does not touch signals).
Session session(Fetch& f, double timeout);

// GET url, following redirects the rule allows, at most maxHops. Blocks
// until the transfer has ended; f.done is then set and nothing touches f
// any more. Extra header lines go with every request.
void perform(Fetch& f, Session& s, const std::string& url, const std::string& header = "");

}  // namespace PVUpdate
