/*
 * Turns a row's stream of states and status texts into one result per printer. Note is the entry
 * point: on a state change it first charges the elapsed time to the old state's phase, then
 * OnState opens, decides or closes the printer, and only then does OnText read the new status. An
 * outcome is provisional after Decide and becomes final in Close, which counts it, adds its busy
 * time and queues it for TakeFinished. Decided and BusyMs add the open printer's provisional
 * outcome on top of the closed totals.
 */
#include "station/printer_outcomes.h"

#include "cycle/cycle_worker.h"
#include "cycle/firmware_download.h"
#include "cycle/port_slot.h"

namespace velloquin {
namespace {

// The reason given when the button restarts a row whose printer never
// confirmed its flash: the operator gave up on it.
constexpr char kGaveUpText[] = "Restarted before the printer confirmed its flash.";

bool StartsWith(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

const char* OutcomeWord(Outcome outcome) {
  switch (outcome) {
    case Outcome::kProgrammed:
      return "programmed";
    case Outcome::kAlreadyCurrent:
      return "already-current";
    case Outcome::kFailed:
      return "failed";
    case Outcome::kNotInBootMode:
      return "not-in-boot-mode";
    case Outcome::kAborted:
      return "aborted";
    case Outcome::kVanished:
      return "vanished";
  }
  // Reached only for a value outside the listed enumerators, which is then reported as failed.
  return "failed";
}

void PrinterTracker::Note(int32_t state, const std::string* status, int64_t now_ms) {
  if (state != last_state_) {
    AddPhaseTime(now_ms);
    const bool was_looking = last_state_ == LookingForPrinter;
    const int64_t since = state_since_ms_;
    const bool was_open = open_;
    OnState(state, now_ms);
    // Looking time counts only when this change opened the printer straight from
    // LookingForPrinter: from the start of that state to now.
    if (open_ && !was_open && was_looking) current_.phases.looking_ms = now_ms - since;
    if (open_ && state == Downloading) {
      // A new download starts a new per-download count, since NoteReadings stores bytes_sent per
      // download; the previous download's bytes move to earlier_bytes_, so a retry adds to the
      // total instead of replacing it.
      earlier_bytes_ += attempt_bytes_;
      attempt_bytes_ = 0;
    }
    state_since_ms_ = now_ms;
  }
  // Set only after OnState, which reads last_state_ as the state being left (a Restarting after
  // Failed); OnText then sees the new state.
  last_state_ = state;
  if (status) OnText(*status, now_ms);
}

void PrinterTracker::AddPhaseTime(int64_t now_ms) {
  if (!open_) return;
  const int64_t spent = now_ms - state_since_ms_;
  PhaseTimes& phases = current_.phases;
  // Only time in the forcing, download, flash-wait and verify states is charged; any other state,
  // looking included, adds nothing here.
  switch (last_state_) {
    case ForcingBootMode:
      phases.forcing_ms += spent;
      break;
    case Downloading:
      phases.download_ms += spent;
      break;
    case WaitingForFlash:
      phases.flash_wait_ms += spent;
      break;
    case VerifyingBeforeProgram:
    case VerifyingAfterProgram:
      phases.verify_ms += spent;
      break;
    default:
      break;
  }
}

void PrinterTracker::NoteReadings(const RowReadings& readings) {
  if (!open_) return;
  if (last_state_ == Downloading) attempt_bytes_ = readings.bytes_sent;
  if (readings.has_sums) {
    current_.has_reported_sums = true;
    current_.reported_sums = readings.sums;
  }
}

void PrinterTracker::Open(int64_t now_ms) {
  open_ = true;
  current_ = PrinterResult{};
  earlier_bytes_ = attempt_bytes_ = 0;
  current_.number = ++last_number_;
  current_.started_ms = now_ms;
  provisional_.reset();
  current_verified_ = false;
  awaiting_reason_ = false;
}

void PrinterTracker::Decide(Outcome outcome, int64_t now_ms) {
  provisional_ = outcome;
  current_.decided_ms = now_ms;
}

void PrinterTracker::Close(Outcome outcome, int64_t now_ms) {
  if (!open_) return;
  // When the final outcome matches the provisional one, decided_ms keeps its earlier time, so a
  // printer that reached Done and was unplugged later is timed to Done.
  if (!provisional_ || *provisional_ != outcome) Decide(outcome, now_ms);
  current_.outcome = outcome;
  current_.ended_ms = now_ms;
  current_.bytes_sent = earlier_bytes_ + attempt_bytes_;
  closed_[static_cast<size_t>(outcome)]++;
  // Busy time runs from seen to decided: started 1000, decided 46000 and ended 50000 add 45000.
  closed_busy_ms_ += current_.decided_ms - current_.started_ms;
  finished_.push_back(current_);
  open_ = false;
  provisional_.reset();
  awaiting_reason_ = false;
}

void PrinterTracker::OnState(int32_t state, int64_t now_ms) {
  // Done, NotInBootMode and Failed open a printer too, so an end state with no work state before
  // it still yields a printer.
  if (IsPrinterWorkState(state) && !open_) Open(now_ms);
  switch (state) {
    case Done:
      if (!open_) Open(now_ms);
      Decide(current_verified_ ? Outcome::kAlreadyCurrent : Outcome::kProgrammed, now_ms);
      break;
    case NotInBootMode:
      if (!open_) Open(now_ms);
      Decide(Outcome::kNotInBootMode, now_ms);
      break;
    case Failed:
      // The error text follows with the row's next status.
      if (!open_) Open(now_ms);
      Decide(Outcome::kFailed, now_ms);
      break;
    case Restarting:
      if (!open_) break;
      if (last_state_ == Failed || last_state_ == NotInBootMode) {
        // The button after an error: another attempt at the same printer,
        // unless it was unplugged mid-programming (then the button starts the
        // next one).
        if (provisional_ == Outcome::kVanished) {
          Close(Outcome::kVanished, now_ms);
        } else {
          // A retry of the same printer: one more attempt and an undecided outcome, with phases
          // and bytes carried over.
          ++current_.attempts;
          provisional_.reset();
          current_verified_ = false;
        }
      } else if (provisional_) {
        Close(*provisional_, now_ms);  // unplugged or the button after Done
      } else {
        awaiting_reason_ = true;  // mid-programming: its status tells why
      }
      break;
    default:
      break;
  }
}

void PrinterTracker::OnText(const std::string& text, int64_t now_ms) {
  if (awaiting_reason_) {
    if (text == kDisconnectedRestartingText) {
      Close(Outcome::kVanished, now_ms);
    } else if (text == kButtonRestartingText || !IsPrinterWorkState(last_state_)) {
      current_.error = kGaveUpText;
      Close(Outcome::kFailed, now_ms);
    }
    return;
  }
  if (!open_) return;
  if (text == kCurrentVerifiedText) current_verified_ = true;
  if (last_state_ == Failed && StartsWith(text, kErrorPrefix)) {
    // sizeof counts the prefix's terminating zero, hence the -1; kErrorPrefix + "x" + kErrorSuffix
    // leaves the error "x".
    std::string error = text.substr(sizeof(kErrorPrefix) - 1);
    const std::string suffix = kErrorSuffix;
    if (error.size() >= suffix.size() &&
        error.compare(error.size() - suffix.size(), suffix.size(), suffix) == 0) {
      error.resize(error.size() - suffix.size());
    }
    current_.error = error;
    // The error text tells an unplug or a shutdown from a real failure; the later Restarting or
    // CloseOpenPrinter closes with this provisional outcome.
    if (error == kDisconnectAbortedText) {
      provisional_ = Outcome::kVanished;
    } else if (error == kShutdownAbortedText) {
      provisional_ = Outcome::kAborted;
    } else {
      provisional_ = Outcome::kFailed;
    }
  }
}

void PrinterTracker::CloseOpenPrinter(int64_t now_ms) {
  if (!open_) return;
  AddPhaseTime(now_ms);  // the stretch the stop cut short
  state_since_ms_ = now_ms;
  if (provisional_) {
    Close(*provisional_, now_ms);
  } else {
    // An error text already noted is kept; only a printer with none gets the shutdown text.
    if (current_.error.empty()) current_.error = kShutdownAbortedText;
    Close(Outcome::kAborted, now_ms);
  }
}

std::vector<PrinterResult> PrinterTracker::TakeFinished() {
  std::vector<PrinterResult> out;
  out.swap(finished_);
  return out;
}

OutcomeCounts PrinterTracker::Decided() const {
  OutcomeCounts counts = closed_;
  // The open printer counts once it has a provisional outcome; a button retry resets it and so
  // takes it back out of the counts.
  if (open_ && provisional_) counts[static_cast<size_t>(*provisional_)]++;
  return counts;
}

int64_t PrinterTracker::BusyMs() const {
  int64_t busy = closed_busy_ms_;
  if (open_ && provisional_) busy += current_.decided_ms - current_.started_ms;
  return busy;
}

}  // namespace velloquin
