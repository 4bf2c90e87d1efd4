// The instrument's per-block process allocates nothing, whatever the block
// brings: notes, controllers (learned ones among them), pitch bend, local
// notes and parameter changes. Its own executable, since it replaces the
// global operator new.
#include <gtest/gtest.h>

#include <cstdlib>

#include "base/allocation_count.h"
#include "base/temp_dir.h"
#include "zl58_plugin/instrument_testing.h"

namespace zl58_plugin {
namespace {

using namespace zl58_plugin::testing;

TEST(ProcessAllocation, ManyBlocksWithNotesControllersAndChangesAllocateNothing) {
  // A fresh shared folder, not the system's temporary folder, where another
  // program may have left a settings file.
  const base::TempDir shared;
  ::setenv("QUELLMARK_SHARED", shared.path().c_str(), 1);
  Started instrument(128);
  params::Zl58Params& params = *instrument.parameters();
  params.poly.set_value(true);
  const std::size_t row = *wrenfold_learn::index(midi::learn::LEARNABLE, "vcf_resonance");
  ASSERT_TRUE(params.midi_map->assign(row, 0, 20));
  Stereo out(128), mono(128, 1);

  std::size_t counted = 0;
  for (std::uint32_t block = 0; block < 400; ++block) {
    const auto key = static_cast<std::uint8_t>(40 + block % 24);
    const NoteEvent events[] = {
        note(true, key, 0),
        cc(1, static_cast<float>(block % 128) / 127.0f, 10),
        cc(20, static_cast<float>(block % 100) / 127.0f, 20),
        bend(static_cast<float>(block % 17) / 16.0f, 30),
        {NoteEventKind::channel_pressure, 40, 0, 0, 0.5f},
        note(true, static_cast<std::uint8_t>(key + 7), 41, 3),
        {NoteEventKind::poly_pressure, 42, 3, static_cast<std::uint8_t>(key + 7), 0.3f},
        {NoteEventKind::poly_tuning, 43, 3, static_cast<std::uint8_t>(key + 7), 0.5f},
        cc(74, 0.8f, 44, 3),
        bend(0.7f, 45, 3),
        cc(123, 0.0f, block % 50 == 0 ? 50 : 200),
        note(false, static_cast<std::uint8_t>(key - 3), 64),
    };
    params.vcf_frequency.set_value(static_cast<float>(block % 10) / 10.0f);
    params.level.set_value(-static_cast<float>(block % 7));
    params.quality.set_index(block % 90 < 30 ? 0 : 1);
    params.set_mpe_mode(zl58_plugin::midi::expression::mpe_mode(static_cast<std::uint8_t>(block / 100 % 3)));
    params.set_mod_wheel_source(block % 50 < 25 ? zl58_plugin::midi::mod_wheel::Source::controller(1)
                                                : zl58_plugin::midi::mod_wheel::Source::poly_aftertouch());
    instrument.local_notes()->note_at(static_cast<std::uint8_t>(70 + block % 5), block % 2 == 0, 100);
    if (block % 97 == 0) instrument.local_notes()->panic();
    instrument.meters()->open->store(block % 3 == 0);

    FakeContext context(events);
    counted += base::allocation_count::during(
        [&] { instrument.process((block % 4 == 0 ? mono : out).buffer(), {}, context); });
  }
  EXPECT_EQ(counted, 0u);
  ::unsetenv("QUELLMARK_SHARED");
}

}  // namespace
}  // namespace zl58_plugin
