// The signed update manifest: "PVUPD1 ", a base64 Ed25519 signature, LF,
// then a JSON body that names, per application, the newest release and the
// archive to download. Nothing of the body is read before its signature holds.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "update/Update.h"

namespace PVUpdate {

// One application's entry; all empty (size 0) unless the manifest is ok.
struct Entry {
  std::string latest;        // "latest", a version string
  std::string minSupported;  // "min_supported", a version string
  std::string key;           // "<app>/<file name>.tar.zst"
  std::string sha256;        // 64 lower-case hex digits
  int64_t size = 0;          // 1 … 2 GiB
  bool operator==(const Entry& o) const {
    return latest == o.latest && minSupported == o.minSupported && key == o.key && sha256 == o.sha256 &&
           size == o.size;
  }
};

enum class ParseResult { ok, badFormat, badSignature, badJson, noApp, badEntry };

// "ok", "bad-format", "bad-manifest-sig", "bad-json", "no-app", "bad-entry":
// the event word logged for a refused manifest.
const char* rawValue(ParseResult r);

inline constexpr size_t manifestLimit = 65536;

// Checks bytes as a manifest for app under the base64 public key; pure.
std::pair<ParseResult, Entry> parse(std::string_view bytes, const std::string& app,
                                    const std::string& key = config().pubB64);

}  // namespace PVUpdate
