/*
 * Checks the error type that the strict reader's refusals take on, using the refused files among
 * the kit's own gate cases, and that written audio can be read back.
 */
#include "zl58_plugin/core/agent/audio/wav.h"

#include <gtest/gtest.h>

#include "wrenfold_analysis/wav_testing.h"

namespace zl58_plugin::agent::audio {
namespace {

using namespace wrenfold_analysis::wav::testing;

TEST(StrictWav, RefusalsAreInvalidParams) {
  for (const auto& c : gate_cases()) {
    if (c.error.empty()) continue;
    const auto got = strict_wav(bytes(c.file));
    ASSERT_FALSE(got) << c.name;
    EXPECT_EQ(got.error(), ApiError::params(c.error)) << c.name;
    EXPECT_EQ(got.error().data(), nullptr);
  }
}

TEST(StrictWav, ReadsWhatTheWriterWrote) {
  // The four samples differ, so swapped channels or frames would show. They return bit for bit,
  // and plain equality is enough.
  const std::vector<std::vector<float>> channels{{0.25f, -1.0f}, {0.5f, 0.0f}};
  const auto back = strict_wav(wav(22050, channels));
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(back->sample_rate, 22050u);
  EXPECT_EQ(back->channels, channels);
}

}  // namespace
}  // namespace zl58_plugin::agent::audio
