// The update's cryptography: strict base64, Ed25519 verification and SHA-256,
// on OpenSSL. Plain C++ without Qt, shared with the update tool.
#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace PVUpdate {

// Standard base64 (RFC 4648 alphabet, "=" padding, length a multiple of 4);
// none for any other byte, misplaced padding or nonzero bits under the
// padding. The empty text decodes to nothing.
std::optional<std::string> base64Strict(std::string_view text);
std::string base64Encode(std::string_view bytes);

// True when raw is 32 bytes that load as an Ed25519 public key.
bool ed25519KeyLoads(const std::string& pubRaw32);
// True only for a 64-byte signature that holds for message under the key.
bool ed25519Verify(const std::string& pubRaw32, std::string_view message, const std::string& sig64);

// Lower-case hex of bytes.
std::string hexLower(std::string_view bytes);
// SHA-256 of data as 64 lower-case hex digits.
std::string sha256Hex(std::string_view data);

// A running SHA-256 for data that arrives in pieces.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  void update(const void* data, size_t size);
  void update(std::string_view data) { update(data.data(), data.size()); }
  // 64 lower-case hex digits; the hasher is spent afterwards.
  std::string hexFinal();

 private:
  struct Ctx;
  Ctx* ctx_;
};

}  // namespace PVUpdate
