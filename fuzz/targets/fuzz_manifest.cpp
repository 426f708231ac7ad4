// libFuzzer entry for the update manifest's parse. An input that begins with
// the magic goes in as it is, for the header and signature rules; any other
// input is taken as a body and signed with the target's own key, so that the
// JSON and entry rules are reached.
#include <openssl/evp.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "update/Crypto.h"
#include "update/Manifest.h"
#include "update/State.h"

namespace {

// RFC 8032's first test key: a fixed key keeps every finding reproducible.
constexpr unsigned char kPrivate[32] = {0x9d, 0x61, 0xb1, 0x9d, 0xef, 0xfd, 0x5a, 0x60, 0xba, 0x84, 0x4a,
                                        0xf4, 0x92, 0xec, 0x2c, 0xc4, 0x44, 0x49, 0xc5, 0x69, 0x7b, 0x32,
                                        0x69, 0x19, 0x70, 0x3b, 0xac, 0x03, 0x1c, 0xae, 0x7f, 0x60};

class Signer {
 public:
  Signer() : key_(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, kPrivate, sizeof kPrivate)) {
    unsigned char pub[32];
    size_t len = sizeof pub;
    if (!key_ || EVP_PKEY_get_raw_public_key(key_, pub, &len) != 1) std::abort();
    pubB64_ = PVUpdate::base64Encode(std::string_view(reinterpret_cast<const char*>(pub), len));
  }
  ~Signer() { EVP_PKEY_free(key_); }
  Signer(const Signer&) = delete;
  Signer& operator=(const Signer&) = delete;

  const std::string& pubB64() const { return pubB64_; }

  std::string sign(std::string_view body) const {
    unsigned char sig[64];
    size_t len = sizeof sig;
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    const bool ok = ctx && EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key_) == 1 &&
                    EVP_DigestSign(ctx, sig, &len, reinterpret_cast<const unsigned char*>(body.data()), body.size()) == 1;
    EVP_MD_CTX_free(ctx);
    if (!ok) std::abort();
    return PVUpdate::base64Encode(std::string_view(reinterpret_cast<const char*>(sig), len));
  }

 private:
  EVP_PKEY* key_;
  std::string pubB64_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const Signer signer;
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  if (in.substr(0, 7) == "PVUPD1 ") {
    PVUpdate::parse(in, "zider-ure", signer.pubB64());
    return 0;
  }
  const std::string bytes = "PVUPD1 " + signer.sign(in) + "\n" + std::string(in);
  const auto [res, entry] = PVUpdate::parse(bytes, "zider-ure", signer.pubB64());
  // A body signed by the key in force never fails on its header, and an
  // accepted entry keeps every rule the check relies on.
  using PVUpdate::ParseResult;
  if (bytes.size() <= PVUpdate::manifestLimit && (res == ParseResult::badFormat || res == ParseResult::badSignature))
    std::abort();
  if (res == ParseResult::ok && (!PVUpdate::parseVersion(entry.latest) || entry.size < 1 ||
                                 entry.size > (int64_t(1) << 31) || entry.sha256.size() != 64 ||
                                 entry.key.rfind("zider-ure/", 0) != 0))
    std::abort();
  return 0;
}
