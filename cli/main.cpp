#include <cstdio>

#include "pvi18n.h"

int main(int argc, char** argv) {
  (void)argv;
  if (argc < 2) {
    std::printf("{\"op\":\"error\",\"msg\":\"%s\"}\n",
                TRA("무엇을 할지 적어 주십시오: info|resize|convert|rotate|flip|crop|adjust|grayscale|watermark|batch"));
    return 1;
  }
  return 1;
}
