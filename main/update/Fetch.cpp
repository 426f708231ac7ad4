#include "update/Fetch.h"

#include <curl/curl.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <csignal>
#include <mutex>

#include "update/Update.h"

namespace PVUpdate {
namespace {

using Clock = std::chrono::steady_clock;

// How often a running transfer looks at its limits.
constexpr int kPollMs = 50;

struct UrlFree {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
using Url = std::unique_ptr<CURLU, UrlFree>;

Url parseUrl(const char* text) {
  Url u(curl_url());
  if (!u || curl_url_set(u.get(), CURLUPART_URL, text, 0) != CURLUE_OK) return nullptr;
  return u;
}

std::string urlPart(CURLU* u, CURLUPart part) {
  char* v = nullptr;
  if (curl_url_get(u, part, &v, 0) != CURLUE_OK || !v) return {};
  std::string out(v);
  curl_free(v);
  return out;
}

// Only a real redirect status with an address is followed.
bool isRedirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

bool stopAsked(const Fetch& f) { return f.cancelled.load() || quitting(); }

double secondsSince(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}

// End of a response's header block: the response check. A redirect waits
// for the transfer to end, when libcurl hands over its address.
bool checkResponse(Fetch& f) {
  long status = 0;
  curl_easy_getinfo(f.easy, CURLINFO_RESPONSE_CODE, &status);
  if (status >= 100 && status < 200) return true;  // interim; more follows
  f.hop.status = status;
  if (isRedirect(status)) return true;
  if (status != 200 || !hostAllowed(f.hop.host)) {
    f.fail(Ev::http, false);
    return false;
  }
  curl_off_t length = -1;
  curl_easy_getinfo(f.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
  if (f.downloading() && length >= 0 && length != f.expect) {
    f.fail(Ev::dlLength, true);
    return false;
  }
  f.hop.accepted = true;
  return true;
}

size_t onHeader(char* line, size_t size, size_t count, void* user) {
  Fetch& f = *static_cast<Fetch*>(user);
  const size_t n = size * count;
  f.lastByte = Clock::now();
  const bool blank = (n == 2 && line[0] == '\r' && line[1] == '\n') || (n == 1 && line[0] == '\n');
  if (blank && !checkResponse(f)) return 0;
  return n;
}

// A chunk of the body: into the file and the hash, or into data.
size_t onBody(char* chunk, size_t size, size_t count, void* user) {
  Fetch& f = *static_cast<Fetch*>(user);
  const size_t n = size * count;
  f.lastByte = Clock::now();
  if (!f.hop.accepted) return isRedirect(f.hop.status) ? n : 0;  // a redirect's page is dropped
  if (stopAsked(f)) {
    f.fail(Ev::cancelled, true);
    return 0;
  }
  if (!f.downloading()) {
    f.data.append(chunk, n);
    if (f.data.size() <= manifestLimit) return n;
    f.fail("too-big", true);
    return 0;
  }
  if (!writeAll(f.file, chunk, n)) {
    // Other write failures end as "net", as libcurl sees them.
    if (noRoomError(errno)) f.fail(Ev::writeFailed, true);
    return 0;
  }
  f.hasher.update(chunk, n);
  f.got += static_cast<int64_t>(n);
  if (f.got > f.expect) {
    f.fail(Ev::dlTooLong, true);
    return 0;
  }
  if (f.onProgress) f.onProgress(f.got);
  return n;
}

// The limits that libcurl cannot keep to the moment: a cancel, the
// application quitting, the silence limit and the manifest's wait. Looked
// at every kPollMs while the transfer runs, so each fires within that of its
// limit even on a silent line; libcurl's own low-speed check averages over
// several seconds and so overshoots the limit after a burst. True: end the
// transfer (err is set).
bool limitReached(Fetch& f) {
  if (stopAsked(f)) {
    f.fail(Ev::cancelled, true);
    return true;
  }
  if (f.silence > 0 && secondsSince(f.lastByte) >= f.silence) {
    f.fail(Ev::dlStall, false);
    return true;
  }
  // The wait runs out before the body has ended: whatever came so far can
  // only be refused, and a slow server is a stalled fetch, not a bad
  // manifest.
  if (f.wait > 0 && secondsSince(f.started) >= f.wait) {
    f.fail(Ev::dlStall, false);
    return true;
  }
  return false;
}

void blockSigpipe() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

long millis(double s) { return std::max(1L, static_cast<long>(std::ceil(s * 1000))); }

// Every setting the transfer's safety rests on; false when libcurl refused
// one, so that no transfer runs with less.
bool configure(CURL* c, Fetch& f, double timeout, curl_slist* connectTo) {
  const Config& cfg = config();
  bool ok = curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https") == CURLE_OK &&
            curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https") == CURLE_OK &&
            curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK &&
            curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK &&
            curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK &&
            curl_easy_setopt(c, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2)) == CURLE_OK &&
            curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
            curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, millis(timeout)) == CURLE_OK &&
            curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, millis(cfg.transferTotal)) == CURLE_OK &&
            curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, onHeader) == CURLE_OK &&
            curl_easy_setopt(c, CURLOPT_HEADERDATA, &f) == CURLE_OK &&
            curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, onBody) == CURLE_OK &&
            curl_easy_setopt(c, CURLOPT_WRITEDATA, &f) == CURLE_OK;
  if (ok && !cfg.caFile.empty()) ok = curl_easy_setopt(c, CURLOPT_CAINFO, cfg.caFile.c_str()) == CURLE_OK;
  if (ok && connectTo) ok = curl_easy_setopt(c, CURLOPT_CONNECT_TO, connectTo) == CURLE_OK;
  return ok;
}

// Runs the request set on s to its end, looking at the limits every kPollMs;
// how libcurl ended it, or CURLE_ABORTED_BY_CALLBACK when a limit did.
CURLcode drive(Fetch& f, Session& s) {
  CURLM* m = s.multi.get();
  if (curl_multi_add_handle(m, s.get()) != CURLM_OK) return CURLE_FAILED_INIT;
  CURLcode rc = CURLE_ABORTED_BY_CALLBACK;
  for (int running = 1;;) {
    if (curl_multi_perform(m, &running) != CURLM_OK) {
      rc = CURLE_RECV_ERROR;
      break;
    }
    if (!running) {
      int left = 0;
      for (CURLMsg* msg; (msg = curl_multi_info_read(m, &left));)
        if (msg->msg == CURLMSG_DONE) rc = msg->data.result;
      break;
    }
    if (limitReached(f)) break;
    // A poll that fails at once would turn this loop into a busy one.
    if (curl_multi_poll(m, nullptr, 0, kPollMs, nullptr) != CURLM_OK) {
      rc = CURLE_RECV_ERROR;
      break;
    }
  }
  curl_multi_remove_handle(m, s.get());
  return rc;
}

// One request on u; the word for how it ended, if any, is left in f.
void runHop(Fetch& f, Session& s, CURLU* u) {
  f.hop = Fetch::Hop{};
  f.hop.host = urlPart(u, CURLUPART_HOST);
  f.lastByte = Clock::now();
  const double left = config().transferTotal - secondsSince(f.started);
  if (left <= 0) {
    f.fail(Ev::dlStall, false);
    return;
  }
  if (curl_easy_setopt(s.get(), CURLOPT_CURLU, u) != CURLE_OK ||
      curl_easy_setopt(s.get(), CURLOPT_TIMEOUT_MS, millis(left)) != CURLE_OK) {
    f.fail(Ev::net, false);
    return;
  }
  const CURLcode rc = drive(f, s);
  if (rc == CURLE_OK || !f.err.empty()) return;
  f.fail(rc == CURLE_OPERATION_TIMEDOUT ? Ev::dlStall : Ev::net, false);
}

// The next hop's address when the redirect rule allows it; else the word.
Url nextHop(Fetch& f, int hops) {
  char* next = nullptr;
  curl_easy_getinfo(f.easy, CURLINFO_REDIRECT_URL, &next);
  if (!next) {
    f.fail(Ev::http, false);
    return nullptr;
  }
  Url u = parseUrl(next);
  if (!u || urlPart(u.get(), CURLUPART_SCHEME) != "https" ||
      !hostAllowed(urlPart(u.get(), CURLUPART_HOST))) {
    f.fail(Ev::badFinalHost, true);
    return nullptr;
  }
  if (hops >= maxHops) {
    f.fail(Ev::net, false);
    return nullptr;
  }
  return u;
}

}  // namespace

void Fetch::fail(const char* word, bool replaces) {
  if (replaces || err.empty()) err = word;
}

bool hostAllowed(const std::string& h) {
  const std::string& host = config().host;
  return !host.empty() && (h == host || h == "www." + host);
}

void CurlFree::operator()(CURL* c) const { curl_easy_cleanup(c); }
void CurlFree::operator()(curl_slist* l) const { curl_slist_free_all(l); }
void MultiFree::operator()(CURLM* m) const { curl_multi_cleanup(m); }

Session session(Fetch& f, double timeout) {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  blockSigpipe();
  f.silence = timeout;
  Session s;
  s.easy.reset(curl_easy_init());
  s.multi.reset(curl_multi_init());
  if (!s.easy || !s.multi) {
    s.easy.reset();
    return s;
  }
  const std::string& to = config().connectTo;
  if (!to.empty()) {
    s.connectTo.reset(curl_slist_append(nullptr, to.c_str()));
    if (!s.connectTo) s.easy.reset();
  }
  if (s.easy && !configure(s.get(), f, timeout, s.connectTo.get())) s.easy.reset();
  f.easy = s.get();
  return s;
}

void perform(Fetch& f, Session& s, const std::string& url, const std::string& header) {
  f.started = Clock::now();
  if (!header.empty()) s.headers.reset(curl_slist_append(nullptr, header.c_str()));
  Url u = parseUrl(url.c_str());
  if (!s.get() || !u || (!header.empty() && !s.headers) ||
      curl_easy_setopt(s.get(), CURLOPT_HTTPHEADER, s.headers.get()) != CURLE_OK) {
    f.fail(Ev::net, false);
    f.done = true;
    return;
  }
  for (int hops = 0;; ++hops) {
    runHop(f, s, u.get());
    if (!f.err.empty() || f.hop.accepted) break;
    Url next = nextHop(f, hops);
    if (!next) break;
    u = std::move(next);
  }
  curl_easy_setopt(s.get(), CURLOPT_CURLU, nullptr);
  f.done = true;
}

}  // namespace PVUpdate
