// What became of each printer a row served. A printer runs from the moment
// its row sees it until it is unplugged or the adapter button starts the next
// one; a button retry after an error is another attempt of the same printer.
// Every printer ends as exactly one outcome, worked out from the row's states
// and status texts as the front ends see them.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace velloquin {

enum class Outcome {
  kProgrammed,      // downloaded and verified (or nothing to verify with)
  kAlreadyCurrent,  // the pre-program verify matched: nothing was written
  kFailed,          // an error, with its text
  kNotInBootMode,   // could not be brought into boot-load mode
  kAborted,         // the station stopped while the printer was being programmed
  kVanished,        // unplugged while it was being programmed
};
inline constexpr int kOutcomeCount = 6;

// "programmed", "already-current", "failed", "not-in-boot-mode", "aborted",
// "vanished": the words the summaries, events and records use.
const char* OutcomeWord(Outcome outcome);
// True for the two outcomes that leave a printer with the right program.
inline bool IsGoodOutcome(Outcome outcome) {
  return outcome == Outcome::kProgrammed || outcome == Outcome::kAlreadyCurrent;
}

// Where a printer's time went, summed over its attempts (ms of the station's
// clock). `looking_ms` is the row's wait for it before it was seen.
struct PhaseTimes {
  int64_t looking_ms = 0;
  int64_t forcing_ms = 0;  // forcing boot-load mode
  int64_t download_ms = 0;
  int64_t flash_wait_ms = 0;  // waiting for the printer to write its flash
  int64_t verify_ms = 0;      // before and after programming
};

// What the row read from its slot when its worker last wrote the status.
struct RowReadings {
  uint64_t bytes_sent = 0;  // of the current download
  bool has_sums = false;    // the printer reported its four sums
  std::array<int32_t, 4> sums{};
};

struct PrinterResult {
  int number = 0;  // on its row, from 1
  Outcome outcome = Outcome::kFailed;
  std::string error;  // the text after "ERROR: " for kFailed (and the aborts)
  int attempts = 1;
  int64_t started_ms = 0;  // when the row saw it
  int64_t decided_ms = 0;  // when its outcome was known
  int64_t ended_ms = 0;    // when it left the row
  PhaseTimes phases;
  uint64_t bytes_sent = 0;  // firmware bytes sent, over every attempt
  // The four sums the printer last reported (system, control, data, total).
  bool has_reported_sums = false;
  std::array<int32_t, 4> reported_sums{};
};

using OutcomeCounts = std::array<int, kOutcomeCount>;

// One row's printers. Not thread-safe: the station model calls it under its
// lock.
class PrinterTracker {
 public:
  // A change of the row: its state now, and its new status text if the text
  // changed (null otherwise).
  void Note(int32_t state, const std::string* status, int64_t now_ms);
  // The station stops: a printer still on the row ends now (aborted when it
  // was being programmed).
  void CloseOpenPrinter(int64_t now_ms);
  // What the row's slot held at its latest status; kept for the printer on
  // the row, if any.
  void NoteReadings(const RowReadings& readings);

  // The printer on the row now (0: none) and the last one that left.
  int current_number() const { return open_ ? current_.number : 0; }
  int last_number() const { return last_number_; }
  // Printers that left the row since the last call, oldest first.
  std::vector<PrinterResult> TakeFinished();

  // Printers whose outcome is known: those that left the row, and the one on
  // it when it has reached an end (a button retry takes that one back).
  const OutcomeCounts& Closed() const { return closed_; }
  OutcomeCounts Decided() const;
  // Time from seen to decided, summed over the decided printers.
  int64_t BusyMs() const;
  // The outcome of the printer on the row, once known.
  std::optional<Outcome> Provisional() const { return provisional_; }

 private:
  void Open(int64_t now_ms);
  void Decide(Outcome outcome, int64_t now_ms);
  void Close(Outcome outcome, int64_t now_ms);
  void OnState(int32_t state, int64_t now_ms);
  void OnText(const std::string& text, int64_t now_ms);
  // Adds the time since the last state change to the printer's phases.
  void AddPhaseTime(int64_t now_ms);

  int32_t last_state_ = -1;
  bool open_ = false;
  PrinterResult current_;
  std::optional<Outcome> provisional_;
  bool current_verified_ = false;  // "Current firmware verified." in this attempt
  bool awaiting_reason_ = false;   // restarted mid-programming: the text says why
  int last_number_ = 0;
  int64_t state_since_ms_ = 0;
  uint64_t earlier_bytes_ = 0;  // sent in the printer's earlier downloads
  uint64_t attempt_bytes_ = 0;  // in its current one
  int64_t closed_busy_ms_ = 0;
  OutcomeCounts closed_{};
  std::vector<PrinterResult> finished_;
};

}  // namespace velloquin
