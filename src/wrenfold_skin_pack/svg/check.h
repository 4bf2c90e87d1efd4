// The check of one pack drawing: the gate as a finding, then, when the
// host asks for it, one test drawing under a deadline.
#pragma once

#include <cstdint>
#include <string_view>

#include "wrenfold_skin_pack/limits.h"
#include "wrenfold_skin_pack/report.h"
#include "wrenfold_skin_pack/svg/test_draw.h"

namespace wrenfold_skin_pack::svg {

// parse_at as a finding (rejected "svg.refused" naming `file`) and, with
// `test_draw`, the test drawing's outcome as at most one finding. Gives the
// pixels of the drawing's embedded pictures, 0 when it was refused. With a
// `budget`, a drawing whose wait the budget no longer holds is not drawn
// ("svg.untested"). `step` replaces the test thread's drawing (for tests).
std::uint64_t check(std::string_view file, std::string_view bytes, const Limits& limits, bool test_draw,
                    Report& report, TestBudget* budget = nullptr, const DrawStep& step = default_draw_step());

}  // namespace wrenfold_skin_pack::svg
