// Test keys and signatures for the update's tests: keys made by the openssl
// command, signatures by python3-cryptography, so that nothing our code
// produces vouches for itself.
#pragma once
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "testutil.h"
#include "update/Update.h"

namespace updtest {

struct Key {
  std::string pem;     // private key file
  std::string pubB64;  // raw 32-byte public key in base64
};

// A new Ed25519 key in dir (openssl genpkey); empty pem when openssl fails.
inline Key MakeKey(const std::string& dir, const std::string& name) {
  Key k;
  const std::string pem = dir + "/" + name + ".pem", der = dir + "/" + name + ".der";
  if (pvtest::Run({"openssl", "genpkey", "-algorithm", "ed25519", "-out", pem}).status != 0) return k;
  if (pvtest::Run({"openssl", "pkey", "-in", pem, "-pubout", "-outform", "DER", "-out", der}).status != 0) return k;
  const auto bytes = pvtest::ReadBytes(der);
  if (bytes.size() < 32) return k;
  // The DER form ends with the raw key.
  const std::string raw(bytes.end() - 32, bytes.end());
  const auto b64 = pvtest::Run({"base64", "-w0"}, {}, raw);
  k.pem = pem;
  k.pubB64 = b64.out;
  return k;
}

// Base64 signatures of each text under key, by python3-cryptography in one run.
inline std::vector<std::string> SignMany(const std::string& dir, const Key& key,
                                         const std::vector<std::string>& texts) {
  std::vector<std::string> argv = {PV_PYTHON, pvtest::SourcePath("tests/viewer/update_sign.py"), key.pem};
  for (size_t i = 0; i < texts.size(); ++i) {
    const std::string f = dir + "/signed-" + std::to_string(i);
    pvtest::WriteText(f, texts[i]);
    argv.push_back(f);
  }
  const auto r = pvtest::Run(argv);
  std::vector<std::string> out = pvtest::Lines(r.out);
  if (r.status != 0 || out.size() != texts.size()) return {};
  return out;
}

inline std::string Sign(const std::string& dir, const Key& key, const std::string& text) {
  const auto s = SignMany(dir, key, {text});
  return s.empty() ? std::string() : s[0];
}

// What the tests need and cannot make themselves.
inline std::string MissingSigningTools() {
  std::string missing = pvtest::MissingTools({"openssl", "base64"});
  if (pvtest::Run({PV_PYTHON, "-c", "import cryptography"}).status != 0)
    missing += std::string(missing.empty() ? "" : ", ") + "python3-cryptography";
  return missing;
}

// The whole of a file as text (empty when missing).
inline std::string ReadText(const std::string& path) {
  const auto b = pvtest::ReadBytes(path);
  return std::string(b.begin(), b.end());
}

// The shipped settings with the state and cache roots in dir, for one scope.
class ScopedConfig {
 public:
  explicit ScopedConfig(const std::string& dir) : saved_(PVUpdate::config()) {
    PVUpdate::Config c;
    c.stateRoot = dir + "/data";
    c.cacheRoot = dir + "/cache";
    PVUpdate::setConfig(c);
  }
  ~ScopedConfig() { PVUpdate::setConfig(saved_); }
  ScopedConfig(const ScopedConfig&) = delete;
  ScopedConfig& operator=(const ScopedConfig&) = delete;

 private:
  PVUpdate::Config saved_;
};

// Sets (or, with nullopt, removes) an environment variable for one scope.
class EnvVar {
 public:
  EnvVar(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) setenv(name, value->c_str(), 1);
    else unsetenv(name);
  }
  ~EnvVar() {
    if (old_) setenv(name_, old_->c_str(), 1);
    else unsetenv(name_);
  }
  EnvVar(const EnvVar&) = delete;
  EnvVar& operator=(const EnvVar&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

}  // namespace updtest
