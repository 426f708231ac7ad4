// Shared helpers for the tests: temporary folders, running programs
// (the built pravik-img and the independent fixture tools), file bytes.
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace pvtest {

// A fresh folder under TMPDIR, removed with everything in it on destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

struct RunResult {
  int status = -1;  // exit status, or -1 when the program did not exit normally
  std::string out;
  std::string err;
};

// Runs argv[0] (looked up in PATH) with exactly these arguments, no shell.
// env: extra "NAME=value" entries (a bare "NAME" removes the variable).
RunResult Run(const std::vector<std::string>& argv,
              const std::vector<std::string>& env = {},
              const std::string& stdinText = "");

// Runs a shell command line; for fixture making only, with trusted text.
RunResult Shell(const std::string& cmd);

// Runs the built pravik-img with these arguments.
RunResult RunCli(const std::vector<std::string>& args,
                 const std::vector<std::string>& env = {});

bool HaveTool(const std::string& name);

std::vector<uint8_t> ReadBytes(const std::string& path);
void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes);
void WriteText(const std::string& path, const std::string& text);
bool Exists(const std::string& path);

// Lines of a text, without their line feeds.
std::vector<std::string> Lines(const std::string& text);

// Path of a file in the source tree.
std::string SourcePath(const std::string& rel);

}  // namespace pvtest
