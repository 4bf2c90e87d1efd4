// What every fuzz target in this folder is made of: libFuzzer's entry
// LLVMFuzzerTestOneInput, and zl58_fuzz_seeds, which writes the target's
// seed corpus with the tests' own fixture writers. Run as
//   fuzz_<name> --write-seeds=DIR
// a target writes its seeds into DIR and exits; every other command line is
// libFuzzer's own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string_view>

namespace fuzz {

// Writes seed files into one folder.
class Seeds {
 public:
  explicit Seeds(std::filesystem::path dir) : dir_(std::move(dir)) {}
  // One seed file, named after `name`.
  void add(std::string_view name, std::string_view bytes);

 private:
  std::filesystem::path dir_;
};

// Stops the program where libFuzzer sees it: a broken promise of the code
// under test.
[[noreturn]] void broken(std::string_view what);

}  // namespace fuzz

// Defined by each target.
void zl58_fuzz_seeds(fuzz::Seeds& seeds);
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
