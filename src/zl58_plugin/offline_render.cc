// The offline render: timed notes played through the instrument's own
// per-block process as a host exporting offline drives it.
#include "zl58_plugin/offline_render.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <vector>

#include "plugin_framework/core/buffer.h"
#include "plugin_framework/core/offline_context.h"
#include "zl58_plugin/instrument.h"

namespace zl58_plugin::offline {
namespace {

using agent::ApiError;
using tl::unexpected;

bool finite(std::span<const float> samples) {
  return std::all_of(samples.begin(), samples.end(), [](float sample) { return std::isfinite(sample); });
}

}  // namespace

base::expected<Render, agent::ApiError> render(const Snapshot& snapshot, const Request& request, unsigned workers) {
  return render(snapshot, request, workers, [](std::span<float> left, std::span<float> right, BlockStep inner) {
    inner(left, right);
  });
}

base::expected<Render, agent::ApiError> render(const Snapshot& snapshot, const Request& request, unsigned workers,
                                             StepFilter filter) {
  if (auto valid = snapshot.validate(); !valid) return unexpected(std::move(valid.error()));
  if (auto valid = request.validate(); !valid) return unexpected(std::move(valid.error()));
  auto params = snapshot.restore_params();
  if (!params) return unexpected(std::move(params.error()));

  const double rate = request.sample_rate;
  // The workers settle its voices first, then render them.
  const std::unique_ptr<Zl58> zl58 = Zl58::offline(*params, rate, std::min(workers, VOICE_WORKERS));
  plugin_framework::OfflineProcessContext context(*params, static_cast<float>(rate));
  // Ordinary threads without a period: nothing waits for a deadline, so
  // every voice is rendered in every chunk, by whichever thread takes it;
  // sounding notes run ahead of the mix between the notes' edges.
  if (workers > 0) zl58->engine().start_ahead(std::min(workers, VOICE_WORKERS));

  Render out;
  out.latency = zl58->engine().latency();
  // Both fit easily: at most 60 s at 192 kHz plus the latency.
  const std::size_t frames = static_cast<std::size_t>(sample_at(request.seconds, rate));
  const std::size_t total = frames + out.latency;
  const std::vector<Edge> timed = edges(request.notes, request.sample_rate);
  for (auto& channel : out.channels) channel.reserve(total);

  const auto step = [&](std::span<float> left, std::span<float> right) {
    std::array<float*, 2> pointers = {left.data(), right.data()};
    const plugin_framework::Buffer buffer(pointers, left.size());
    zl58->process(buffer, {}, context);
  };
  // The whole blocks: the last may be shorter.
  const std::size_t whole = total - total % BLOCK_FRAMES;
  std::size_t next = 0;
  for (std::size_t position = 0; position < total; position += BLOCK_FRAMES) {
    const std::size_t length = std::min(total - position, BLOCK_FRAMES);
    const std::size_t first = next;
    for (; next < timed.size() && timed[next].index < position + length; ++next) {
      const Edge& edge = timed[next];
      context.push_event({edge.on ? plugin_framework::NoteEventKind::note_on : plugin_framework::NoteEventKind::note_off,
                          static_cast<std::uint32_t>(edge.index > position ? edge.index - position : 0), 0, edge.note,
                          edge.on ? 1.0f : 0.0f});
    }
    // Nothing changes from a block without an edge to the block of the
    // next edge (or the shorter last block).
    std::size_t calm = 0;
    if (next == first) {
      const std::size_t end = next < timed.size() ? static_cast<std::size_t>(timed[next].index) / BLOCK_FRAMES * BLOCK_FRAMES : whole;
      calm = std::min(end, whole) > position ? std::min(end, whole) - position : 0;
    }
    zl58->engine().promise_steady(calm);
    std::vector<float> left(length, 0.0f), right(length, 0.0f);
    filter(left, right, BlockStep(step));
    if (!finite(left) || !finite(right)) return unexpected(ApiError::refused("the render was not finite"));
    out.channels[0].insert(out.channels[0].end(), left.begin(), left.end());
    out.channels[1].insert(out.channels[1].end(), right.begin(), right.end());
  }
  // Never seen: the render's own promises hold.
  if (zl58->engine().ahead_broken()) return unexpected(ApiError::refused("the voices rendered ahead lost step with the notes"));
  for (auto& channel : out.channels) {
    channel.erase(channel.begin(), channel.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(out.latency, channel.size())));
  }
  return out;
}

Workers claim(workers::budget::Budget& budget, unsigned wanted) {
  if (wanted == 0) return {};
  auto share = std::make_shared<workers::budget::Share>(0);
  auto seat = std::make_shared<workers::budget::Seat>(budget.sit(share));
  const unsigned taken = budget.claim(std::min({wanted, share->load(), budget.cap()}));
  // Given back before the seat is left, so that the reshare that leaving
  // makes sees them returned.
  struct Held {
    Held(workers::budget::Budget& budget, unsigned taken, std::shared_ptr<workers::budget::Seat> seat)
        : budget(budget), taken(taken), seat(std::move(seat)) {}
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    ~Held() { budget.give_back(taken); }
    workers::budget::Budget& budget;
    unsigned taken;
    std::shared_ptr<workers::budget::Seat> seat;
  };
  return Workers(taken, std::make_shared<Held>(budget, taken, std::move(seat)));
}

Workers claim(unsigned wanted) { return claim(workers::budget::process(), wanted); }

}  // namespace zl58_plugin::offline
