// pravik-img: one command per process, JSON lines on standard output.
#include <cstdio>
#include <string>

#include "args.h"
#include "commands.h"
#include "platform/partfile.h"
#include "pvi18n.h"
#include "records.h"

using namespace pvcli;

int main(int argc, char** argv) {
  // Ended by a signal or exit(), no half-written temporary file stays behind.
  imgmacio::RemovePartFilesWhenEnding();
  if (argc < 2) {
    Fail(TRA("무엇을 할지 적어 주십시오: info|resize|convert|rotate|flip|crop|adjust|grayscale|autolevel|autocontrast|gamma|watermark|batch"));
    return 1;
  }
  const std::string command = argv[1];
  if (command == "batch") return RunBatchCli(argc, argv);
  // Asked for by a person, not a caller reading records: the usage as text.
  if (command == "--help" || command == "-h") {
    std::printf("%s\n", TRA("사용법: pravik-img <명령> --in <파일> [--out <파일>] [옵션…]\n명령: "
                             "info|resize|convert|rotate|flip|crop|adjust|grayscale|autolevel|autocontrast|gamma|"
                             "watermark|batch"));
    std::fflush(stdout);
    return 0;
  }

  Args a;
  Parse p;
  std::string unknown;
  if (!ScanArgs(argc, argv, 2, a, p, unknown)) {
    Fail(TRAF("모르는 옵션입니다: %s", unknown.c_str()));
    return 1;
  }
  if (!p.ok) {
    Fail(p.err);
    return 1;
  }
  std::string err;
  if (!CheckArgs(command, a, err)) {
    Fail(err);
    return 1;
  }
  if (command == "info") return RunInfo(a);
  if (a.out.empty()) {
    Fail(TRAF("%s: --out 이 필요합니다", command.c_str()));
    return 1;
  }
  return RunCommand(command, a);
}
