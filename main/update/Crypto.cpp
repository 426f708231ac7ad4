/*
 * Base64, hex, Ed25519 and SHA-256 helpers on OpenSSL's EVP interface. base64Strict accepts only
 * canonical text, so each accepted string has a single encoding, and base64Encode produces that
 * form. ed25519Verify checks a 64-byte signature over the whole message with a 32-byte raw public
 * key. Sha256 records any failed step in its ok flag, after which hexFinal gives an empty string.
 */
#include "update/Crypto.h"

#include <openssl/evp.h>

#include <cstdint>
#include <memory>

namespace PVUpdate {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Value 0 to 63 of a character of the standard alphabet; -1 for anything else, '=' included.
int sextet(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

struct KeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct MdFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdFree>;

// Any size other than 32 bytes is refused before OpenSSL sees it; KeyFree frees the key when the
// Key is destroyed.
Key loadKey(const std::string& raw) {
  if (raw.size() != 32) return nullptr;
  return Key(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                         reinterpret_cast<const unsigned char*>(raw.data()), raw.size()));
}

}  // namespace

// Turns each group of four characters into three bytes, fewer with padding. Example: "TQ==" has
// two pads, n = 19<<18 | 16<<12 = 0x4D0000, its low 16 bits are zero, and it gives the single byte
// 0x4D. An empty text gives an empty string.
std::optional<std::string> base64Strict(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    int v[4];
    int pad = 0;
    for (int k = 0; k < 4; ++k) {
      const unsigned char c = static_cast<unsigned char>(text[i + k]);
      // "=" only in the last group, only in its last two places, and only
      // followed by "=".
      if (c == '=' && last && k >= 2) {
        ++pad;
        v[k] = 0;
        continue;
      }
      // A non-pad character after '=' is refused, so "ab=c" fails.
      if (pad > 0) return std::nullopt;
      v[k] = sextet(c);
      if (v[k] < 0) return std::nullopt;
    }
    const uint32_t n = (uint32_t(v[0]) << 18) | (uint32_t(v[1]) << 12) | (uint32_t(v[2]) << 6) | uint32_t(v[3]);
    // The bits under the padding must be zero, so each text has one reading.
    if ((pad == 1 && (n & 0xFF) != 0) || (pad == 2 && (n & 0xFFFF) != 0)) return std::nullopt;
    out.push_back(static_cast<char>(n >> 16));
    if (pad < 2) out.push_back(static_cast<char>((n >> 8) & 0xFF));
    if (pad < 1) out.push_back(static_cast<char>(n & 0xFF));
  }
  return out;
}

// Three bytes become four characters, with '=' for a missing tail byte; the byte 0x4D gives
// "TQ==", and empty input gives empty output.
std::string base64Encode(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (size_t i = 0; i < bytes.size(); i += 3) {
    const size_t left = bytes.size() - i;
    uint32_t n = uint32_t(static_cast<unsigned char>(bytes[i])) << 16;
    if (left > 1) n |= uint32_t(static_cast<unsigned char>(bytes[i + 1])) << 8;
    if (left > 2) n |= uint32_t(static_cast<unsigned char>(bytes[i + 2]));
    out.push_back(kAlphabet[(n >> 18) & 63]);
    out.push_back(kAlphabet[(n >> 12) & 63]);
    out.push_back(left > 1 ? kAlphabet[(n >> 6) & 63] : '=');
    out.push_back(left > 2 ? kAlphabet[n & 63] : '=');
  }
  return out;
}

bool ed25519KeyLoads(const std::string& pubRaw32) { return loadKey(pubRaw32) != nullptr; }

// Ed25519 signs the message whole: no digest is named at init, and the message goes to
// EVP_DigestVerify in one call.
bool ed25519Verify(const std::string& pubRaw32, std::string_view message, const std::string& sig64) {
  if (sig64.size() != 64) return false;
  const Key key = loadKey(pubRaw32);
  const MdCtx ctx(EVP_MD_CTX_new());
  if (!key || !ctx) return false;
  if (EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1) return false;
  return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(sig64.data()), sig64.size(),
                          reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
}

std::string hexLower(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const char ch : bytes) {
    const auto b = static_cast<unsigned char>(ch);
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 15]);
  }
  return out;
}

std::string sha256Hex(std::string_view data) {
  Sha256 h;
  h.update(data);
  return h.hexFinal();
}

// ok stays false once any step has failed, so later updates are skipped.
struct Sha256::Ctx {
  MdCtx md{EVP_MD_CTX_new()};
  bool ok = false;
};

Sha256::Sha256() : ctx_(new Ctx) {
  ctx_->ok = ctx_->md && EVP_DigestInit_ex(ctx_->md.get(), EVP_sha256(), nullptr) == 1;
}

Sha256::~Sha256() { delete ctx_; }

// Zero-size updates are skipped without calling OpenSSL.
void Sha256::update(const void* data, size_t size) {
  if (ctx_->ok && size > 0) ctx_->ok = EVP_DigestUpdate(ctx_->md.get(), data, size) == 1;
}

std::string Sha256::hexFinal() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (!ctx_->ok || EVP_DigestFinal_ex(ctx_->md.get(), digest, &len) != 1) return {};
  // The context is spent after finalising, so a second call gives an empty string.
  ctx_->ok = false;
  return hexLower(std::string_view(reinterpret_cast<const char*>(digest), len));
}

}  // namespace PVUpdate
