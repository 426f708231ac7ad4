/*
 * Checks a manifest's signature, then pulls one application's entry out of its JSON body.
 * checkSigned splits off the header line, decodes the base64 signature and key, and verifies
 * Ed25519 over the remaining bytes. Only then does parse hand the body to nlohmann::json, check
 * "v" and "apps", and read the named app's fields through text and integer. Each field is
 * validated (versions, key name, hex digest, size range). Any failure yields an empty Entry with a
 * ParseResult, which rawValue turns into a log word.
 */
#include "update/Manifest.h"

#include <nlohmann/json.hpp>

#include "update/Crypto.h"
#include "update/State.h"

namespace PVUpdate {
namespace {

using Json = nlohmann::json;

constexpr std::string_view kMagic = "PVUPD1 ";
constexpr std::string_view kArchiveEnd = ".tar.zst";
// Longest name allowed after "<app>/", counting the ".tar.zst" ending.
constexpr size_t kMaxName = 81;
// 2 GiB: the upper bound for size, and the cap for converting unsigned values.
constexpr int64_t kMaxSize = int64_t(1) << 31;

// Locale-independent, unlike isalnum.
bool asciiAlnum(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// "v": an integer equal to 1, or a fraction in [1, 2) (what cutting the
// fraction off would take), compared as a double and never cast.
bool versionOne(const Json& v) {
  // Checked first because nlohmann stores non-negative integers as unsigned.
  if (v.is_number_unsigned()) return v.get<uint64_t>() == 1;
  if (v.is_number_integer()) return v.get<int64_t>() == 1;
  if (v.is_number_float()) {
    const double d = v.get<double>();
    // 1.5 passes; 0.99 and 2.0 do not.
    return d >= 1.0 && d < 2.0;
  }
  return false;
}

std::string text(const Json& obj, const char* name) {
  const auto it = obj.find(name);
  // A missing or non-string field reads as "".
  return it != obj.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Only a JSON integer counts; a fraction or an exponent gives 0.
int64_t integer(const Json& obj, const char* name) {
  const auto it = obj.find(name);
  if (it == obj.end()) return 0;
  if (it->is_number_unsigned()) {
    const uint64_t u = it->get<uint64_t>();
    // Values above kMaxSize become 0, which also keeps values beyond INT64_MAX from wrapping;
    // parse then refuses 0 by its size >= 1 check.
    return u <= uint64_t(kMaxSize) ? int64_t(u) : 0;
  }
  // Negative integers pass through here and fail size >= 1 in parse.
  return it->is_number_integer() ? it->get<int64_t>() : 0;
}

bool keyOk(const std::string& key, const std::string& app) {
  const std::string prefix = app + "/";
  // The key must start with exactly "<app>/". For app "pv" and key "pv/pv-2.1.tar.zst", name
  // becomes "pv-2.1.tar.zst": it starts alphanumeric, ends ".tar.zst" and uses allowed characters.
  const std::string name = key.compare(0, prefix.size(), prefix) == 0 ? key.substr(prefix.size()) : "";
  // An alphanumeric first character rules out names that begin with '.', '-' or a space.
  if (name.empty() || name.size() > kMaxName || !asciiAlnum(name[0])) return false;
  if (name.size() < kArchiveEnd.size() || name.compare(name.size() - kArchiveEnd.size(), kArchiveEnd.size(), kArchiveEnd) != 0)
    return false;
  // '/' is not in the allowed set, so the name cannot reach into a subfolder.
  for (const char c : name)
    if (!asciiAlnum(c) && c != ' ' && c != '.' && c != '_' && c != '-') return false;
  return true;
}

bool digestOk(const std::string& s) {
  // Exactly 64 lower-case hex digits; upper-case digits are refused.
  if (s.size() != 64) return false;
  for (const char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

// The header and the signature; the body is untouched until this holds.
ParseResult checkSigned(std::string_view bytes, const std::string& key, std::string_view& body) {
  // The size limit and magic are checked before any decoding.
  if (bytes.size() > manifestLimit || bytes.substr(0, kMagic.size()) != kMagic) return ParseResult::badFormat;
  const size_t lf = bytes.find('\n');
  if (lf == std::string_view::npos) return ParseResult::badFormat;
  // The signature sits between the magic and the first LF and must decode to 64 bytes.
  const auto sig = base64Strict(bytes.substr(kMagic.size(), lf - kMagic.size()));
  if (!sig || sig->size() != 64) return ParseResult::badFormat;
  const auto pub = base64Strict(key);
  // An undecodable or unloadable key counts as badFormat, not badSignature.
  if (!pub || !ed25519KeyLoads(*pub)) return ParseResult::badFormat;
  // The body is every byte after the first LF, which is exactly what is verified.
  body = bytes.substr(lf + 1);
  return ed25519Verify(*pub, body, *sig) ? ParseResult::ok : ParseResult::badSignature;
}

}  // namespace

const char* rawValue(ParseResult r) {
  switch (r) {
    case ParseResult::ok: return "ok";
    case ParseResult::badFormat: return Ev::badFormat;
    case ParseResult::badSignature: return Ev::badManifestSig;
    case ParseResult::badJson: return Ev::badJson;
    case ParseResult::noApp: return Ev::noApp;
    case ParseResult::badEntry: return Ev::badEntry;
  }
  // Reached only for a value outside the listed enumerators.
  return "";
}

std::pair<ParseResult, Entry> parse(std::string_view bytes, const std::string& app, const std::string& key) {
  std::string_view body;
  const ParseResult sig = checkSigned(bytes, key, body);
  if (sig != ParseResult::ok) return {sig, {}};
  // With exceptions off, bad JSON yields a discarded value instead of throwing.
  const Json doc = Json::parse(body.begin(), body.end(), nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return {ParseResult::badJson, {}};
  const auto v = doc.find("v");
  if (v == doc.end() || !versionOne(*v)) return {ParseResult::badJson, {}};
  const auto apps = doc.find("apps");
  if (apps == doc.end() || !apps->is_object()) return {ParseResult::badJson, {}};
  const auto it = apps->find(app);
  // A missing app is reported as noApp, apart from badJson.
  if (it == apps->end() || !it->is_object()) return {ParseResult::noApp, {}};
  Entry e{text(*it, "latest"), text(*it, "min_supported"), text(*it, "key"), text(*it, "sha256"),
          integer(*it, "size")};
  const bool good = parseVersion(e.latest) && parseVersion(e.minSupported) && keyOk(e.key, app) &&
                    digestOk(e.sha256) && e.size >= 1 && e.size <= kMaxSize;
  if (!good) return {ParseResult::badEntry, {}};
  return {ParseResult::ok, std::move(e)};
}

}  // namespace PVUpdate
