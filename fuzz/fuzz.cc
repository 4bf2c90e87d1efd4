/*
 * Gives the fuzz targets their seed-writing mode and their way to fail: a --write-seeds= argument
 * is handled before fuzzing starts and ends the process, while a broken promise aborts it.
 */
#include "fuzz/fuzz.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

namespace fuzz {

void Seeds::add(std::string_view name, std::string_view bytes) {
  std::ofstream out(dir_ / name, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // A failed open also ends up here, because it leaves the stream in a failed state.
  if (!out) {
    std::fprintf(stderr, "cannot write the seed %s\n", (dir_ / name).c_str());
    std::exit(1);
  }
}

void broken(std::string_view what) {
  std::fprintf(stderr, "broken: %.*s\n", static_cast<int>(what.size()), what.data());
  std::abort();
}

}  // namespace fuzz

// libFuzzer leaves flags that begin with "--" to the target.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  constexpr std::string_view WRITE_SEEDS = "--write-seeds=";
  for (int i = 1; i < *argc; ++i) {
    const std::string_view arg = (*argv)[i];
    if (!arg.starts_with(WRITE_SEEDS)) continue;
    const std::filesystem::path dir(std::string(arg.substr(WRITE_SEEDS.size())));
    std::error_code error;
    // The error is not looked at: without the folder, the first Seeds::add fails and exits with 1.
    std::filesystem::create_directories(dir, error);
    fuzz::Seeds seeds(dir);
    zl58_fuzz_seeds(seeds);
    std::exit(0);
  }
  return 0;
}
