/*
 * Decides when stopping would harm printers. The free functions find and describe the rows in
 * risky states. StopConfirmation turns a running count of stop requests into keep going, warn or
 * stop.
 */
#include "station/stop_confirmation.h"

#include "cycle/port_slot.h"

namespace velloquin {

bool IsHarmfulToStop(int32_t state) {
  return state == ForcingBootMode || state == Downloading || state == WaitingForFlash;
}

std::vector<int> RowsAtRisk(StationModel& model, int rows) {
  std::vector<int> at_risk;
  for (int row = 0; row < rows; ++row) {
    // Stored 1-based for display; AtRiskText maps back with `rows[i] - 1`.
    if (IsHarmfulToStop(model.Row(row).state)) at_risk.push_back(row + 1);
  }
  return at_risk;
}

std::string AtRiskText(StationModel& model, const std::vector<int>& rows) {
  std::string text = rows.size() == 1 ? "Row " : "Rows ";
  for (size_t i = 0; i < rows.size(); ++i) {
    if (i) text += ", ";
    text += std::to_string(rows[i]) + " (" + model.Row(rows[i] - 1).port + ")";
  }
  text += rows.size() == 1 ? " is" : " are";
  text +=
      " forcing boot-load mode, downloading or waiting for the flash: stopping now may leave "
      "those printers without a program.";
  return text;
}

StopConfirmation::Decision StopConfirmation::OnLook(int requests, bool rows_at_risk,
                                                    int64_t now_ms) {
  // `requests` is a running total, so only a count above `seen_` is new. Several requests between
  // two looks count as one.
  if (requests <= seen_) {
    // Nothing new: a held-back request lapses after the window.
    if (first_ms_ >= 0 && now_ms - first_ms_ > window_ms_) first_ms_ = -1;
    return Decision::kKeepGoing;
  }
  seen_ = requests;
  if (!ask_ || !rows_at_risk) return Decision::kStop;
  // With the 3000 ms window, a first request at 10000 gives kWarn and sets first_ms_ to 10000. A
  // second at 12500 (2500 <= 3000) gives kStop. A second at 13500 starts a new warning instead.
  if (first_ms_ >= 0 && now_ms - first_ms_ <= window_ms_) return Decision::kStop;
  first_ms_ = now_ms;
  return Decision::kWarn;
}

}  // namespace velloquin
