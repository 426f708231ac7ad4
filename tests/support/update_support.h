// Helpers of the update tests: test keys, bundles signed and released by
// tools/mkrelease, the built pvupdate-tool, and folder snapshots.
#pragma once
#include <string>
#include <vector>

#include "testutil.h"

namespace pvtest {

// The built tool, python3 with python3-cryptography, tools/mkrelease and
// tests/support/update_fixtures.py.
extern const std::string kUpdateTool, kPython, kMkrelease, kUpdateFixtures;

// Ed25519 keys made once per process: code, manifest and a third one, with
// the code and third public keys in base64.
struct UpdateKeys {
  TempDir dir;
  std::string code = dir / "code.pem", manifest = dir / "manifest.pem", other = dir / "other.pem";
  std::string codePub, otherPub;
  UpdateKeys();
};
const UpdateKeys& updateKeys();

std::string ReadText(const std::string& path);
std::string Sha256(const std::string& path);

// Every entry below top, links not followed, with type, mode and content or
// target; `skip` and what is below it left out.
std::string Snapshot(const std::string& top, const std::string& skip);

// A bundle: bin/pravik-image (a copy of program, 0755), libexec/,
// share/doc/README (0644) and the link doc -> share/doc; folders 0755.
void MakeBundle(const std::string& bundle, const std::string& program = "/bin/true");

// tools/mkrelease sign with the team AB12CD34EF.
RunResult SignBundle(const std::string& bundle, const std::string& key, const std::string& version = "mac-1.5.0",
                     const std::vector<std::string>& extra = {});

// tools/mkrelease release with the test keys into out; the archive is
// out/dl/zider-ure/Pravik Image <version without mac->.tar.zst.
RunResult ReleaseBundle(const std::string& bundle, const std::string& out, const std::string& version = "mac-1.5.0",
                        const std::vector<std::string>& extra = {});

RunResult RunTool(const std::vector<std::string>& args);

}  // namespace pvtest
