// The strict WAV gate over any bytes: what it passes is a mono or stereo
// file at a supported rate with channels of one non-zero length and only
// finite samples, decoded exactly as the lenient decoder decodes it, and the
// float writer's file of that audio passes again with the same bits.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <span>

#include "fuzz/fuzz.h"
#include "wrenfold_analysis/wav.h"
#include "wrenfold_analysis/wav_testing.h"

namespace wav = wrenfold_analysis::wav;

void zl58_fuzz_seeds(fuzz::Seeds& seeds) {
  for (const auto& c : wav::testing::gate_cases()) seeds.add(c.name, c.file);
}

namespace {

bool same_bits(const std::vector<float>& a, const std::vector<float>& b) {
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  const auto plain = wav::read(bytes);
  const auto strict = wav::strict_read(bytes);
  if (!strict) return 0;
  const auto& got = *strict;
  if (got.channels.empty() || got.channels.size() > 2) fuzz::broken("a file of neither one nor two channels passed");
  if (got.sample_rate < 8000 || got.sample_rate > 192000) fuzz::broken("a file at an unsupported rate passed");
  const std::size_t frames = got.channels[0].size();
  if (frames == 0) fuzz::broken("a file without frames passed");
  for (const auto& ch : got.channels) {
    if (ch.size() != frames) fuzz::broken("channels of different lengths");
    if (!std::all_of(ch.begin(), ch.end(), [](float s) { return std::isfinite(s); })) {
      fuzz::broken("a sample that is not finite passed");
    }
  }
  if (!plain || plain->sample_rate != got.sample_rate || plain->channels.size() != got.channels.size()) {
    fuzz::broken("the gate's audio differs from the decoder's");
  }
  for (std::size_t c = 0; c < got.channels.size(); ++c) {
    if (!same_bits(plain->channels[c], got.channels[c])) fuzz::broken("the gate's samples differ from the decoder's");
  }
  const auto again = wav::strict_read(wav::write(got.sample_rate, got.channels));
  if (!again || again->sample_rate != got.sample_rate || again->channels.size() != got.channels.size()) {
    fuzz::broken("the writer's file does not pass the gate");
  }
  for (std::size_t c = 0; c < got.channels.size(); ++c) {
    if (!same_bits(again->channels[c], got.channels[c])) fuzz::broken("the writer changed a sample");
  }
  return 0;
}
