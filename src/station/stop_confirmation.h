// Asking before harm: stopping a row that is forcing a printer into
// boot-load mode, downloading to it or waiting for its flash may leave that
// printer without a program. Both front ends ask first in that case.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "station/station_model.h"

namespace velloquin {

// Forcing, downloading or waiting for the flash.
bool IsHarmfulToStop(int32_t state);

// The rows (1-based, of the first `rows`) that a stop now would harm.
std::vector<int> RowsAtRisk(StationModel& model, int rows);

// "Rows 2 (COM2:), 5 (COM5:) are programming their printers: ..." for the
// question and the terminal's warning.
std::string AtRiskText(StationModel& model, const std::vector<int>& rows);

// The headless station's rule on a terminal: while rows are at risk, a stop
// request is taken only when a second one follows within `window_ms`.
class StopConfirmation {
 public:
  enum class Decision { kKeepGoing, kWarn, kStop };

  // `ask`: false for runs that stop at once (not on a terminal, --json).
  explicit StopConfirmation(bool ask, int64_t window_ms = 3000)
      : ask_(ask), window_ms_(window_ms) {}

  // Called now and then with the count of stop requests so far and whether
  // any row is at risk. kWarn: a first request was held back (say so once).
  Decision OnLook(int requests, bool rows_at_risk, int64_t now_ms);

 private:
  bool ask_;
  int64_t window_ms_;
  int seen_ = 0;           // requests already dealt with
  int64_t first_ms_ = -1;  // when the held-back request came; -1: none
};

}  // namespace velloquin
