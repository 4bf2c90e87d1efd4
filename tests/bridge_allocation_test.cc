// The standalone's processor with the real instrument allocates nothing per
// block, whatever the block brings: raw notes, controllers, pitch bend, a
// panic, external input and parameter changes from the editor's side. Its
// own executable, since it replaces the global operator new.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "base/allocation_count.h"
#include "base/temp_dir.h"
#include "production/processor.h"
#include "production/zl58.h"
#include "zl58_plugin/instrument.h"

namespace production {
namespace {

using wrenfold_standalone::MidiEvent;

TEST(BridgeAllocation, BlocksWithMidiPanicsInputAndChangesAllocateNothing) {
  // A fresh shared folder, not the system's temporary folder, where another
  // program may have left a settings file.
  const base::TempDir shared;
  ::setenv("QUELLMARK_SHARED", shared.path().c_str(), 1);
  Processor<zl58_plugin::Zl58> processor(std::make_unique<zl58_plugin::Zl58>(), zl58_instrument(), true);
  ASSERT_TRUE(processor.prepare(48000.0f, 128).has_value());
  Session& session = *processor.session();
  const auto& frequency = processor.instrument().parameters()->vcf_frequency;
  std::vector<float> left(128), right(128), input(128, 0.25f);

  std::size_t counted = 0;
  for (std::uint32_t block = 0; block < 300; ++block) {
    const auto key = static_cast<std::uint8_t>(40 + block % 24);
    const MidiEvent events[] = {
        {1, 0x90, key, 100, 3},
        {1, 0xB0, 1, static_cast<std::uint8_t>(block % 128), 3},
        {1, 0xE0, 0, static_cast<std::uint8_t>(block % 128), 3},
        {1, 0xD0, 64, 0, 2},
        {1, 0xF8, 0, 0, 1},
        {1, 0x80, static_cast<std::uint8_t>(key - 3), 0, 3},
    };
    session.set_parameter(frequency, static_cast<float>(block % 10) / 10.0f);
    if (block % 50 == 0) processor.panic_token(block);
    const std::size_t frames = block % 3 == 0 ? 128 : 64;
    counted += base::allocation_count::during([&] {
      processor.process(wrenfold_standalone::ProcessBlock{std::span(left).first(frames),
                                                          std::span(right).first(frames), input,
                                                          block % 2 == 0 ? std::span<const float>(input)
                                                                         : std::span<const float>(),
                                                          events, block % 50 == 0});
    });
  }
  EXPECT_EQ(counted, 0u);
  processor.deactivate();
  ::unsetenv("QUELLMARK_SHARED");
}

}  // namespace
}  // namespace production
