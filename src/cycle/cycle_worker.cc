/*
 * Runs one row's printer cycle as a state machine whose current state lives in the slot's atomic
 * State and is read afresh on every pass. Run calls Step until State is Exiting. Step dispatches
 * to one handler per state; each handler does one pass of port I/O, may store the next state, and
 * pauses. The usual path is Restarting, OpeningPort, LookingForPrinter, VerifyingBeforeProgram and
 * CheckingBootMode, then forcing or downloading, ending in Done. Failed and NotInBootMode wait for
 * CTS. The counters toggle_count_, pass_count_ and retry_count_ carry over between passes, and
 * RestartingStep resets them.
 */
#include "cycle/cycle_worker.h"

#include <array>

#include "bootloader/commands.h"
#include "bootloader/unlock.h"
#include "bootloader/verify.h"
#include "bootloader/worker_operations.h"

namespace velloquin {
namespace {

constexpr int kOpenRetryPauseMs = 100;
constexpr int kReopenPauseMs = 1000;
constexpr int kLookingPauseMs = 800;
constexpr int kShortPauseMs = 100;
constexpr int kButtonRetryPauseMs = 2000;
constexpr int kVerifiedBlinkMs = 1000;
constexpr int kBootModeReplySize = 20;
// The failures are counted in retry_count_ across passes. After four failed writes
// CheckingBootModeStep stores NotInBootMode. After four passes with no reply, or with a wrong
// first byte, it stores ForcingBootMode instead.
constexpr int kMaxBootModeFailures = 4;
constexpr int kBaudResetPauseMs = 500;
constexpr int kBaudResetWaitBudgetMs = 5000;
constexpr int kBootModeDrainMs = 2000;

}  // namespace

CycleWorker::CycleWorker(PortSlot* slot, const ProtocolContext& context)
    : slot_(slot), context_(context) {
  // AcceptInfoReply in WaitingForFlashStep writes through slot_->InfoText, so the reply text lands
  // in this worker's string, which RestartingStep clears on each restart.
  slot_->InfoText = &info_text_;
}

int RunCycle(PortSlot* slot, const ProtocolContext& context) {
  CycleWorker worker(slot, context);
  return worker.Run();
}

int CycleWorker::Run() {
  while (State() != Exiting) Step();
  if (slot_->Channel) slot_->Channel->Close();
  slot_->Channel.reset();
  Status(kTerminatedText);
  // After this store the worker touches neither the slot nor the dialog.
  SetState(Terminated);
  return 0;
}

void CycleWorker::Step() {
  switch (State()) {
    case Restarting: return RestartingStep();
    case OpeningPort: return OpeningPortStep();
    case LookingForPrinter: return LookingForPrinterStep();
    case VerifyingBeforeProgram: return VerifyingBeforeProgramStep();
    case CheckingBootMode: return CheckingBootModeStep();
    case ForcingBootMode: return ForcingBootModeStep();
    case Downloading: return DownloadingStep();
    case WaitingForFlash: return WaitingForFlashStep();
    case VerifyingAfterProgram: return VerifyingAfterProgramStep();
    case Done: return DoneStep();
    case NotInBootMode: return NotInBootModeStep();
    case Failed: return FailedStep();
    case StopRequested: return StopRequestedStep();
    default:
      // A value without a step (a stray store): nothing to do, but never spin
      // a core while something else decides.
      Pause(kShortPauseMs);
      return;
  }
}

void CycleWorker::RenewChannel() {
  // Closing first releases the port before a new IOComm is built from the context's channel
  // environment.
  if (slot_->Channel) slot_->Channel->Close();
  slot_->Channel = std::make_unique<IOComm>(context_.channel_env);
}

void CycleWorker::Status(const std::string& text) {
  context_.dialog->SetStatusText(slot_->StatusControlId, text);
}

void CycleWorker::ToggleDtr() {
  // A count of 0 turns DTR on and leaves 1; the next call turns it off and leaves 2, and so on.
  if (toggle_count_ % 2 == 0) {
    DtrOn();
  } else {
    DtrOff();
  }
  ++toggle_count_;
}

void CycleWorker::Blink() {
  ToggleDtr();
  // This reads the count after ToggleDtr has raised it. From 0, DTR goes on and the count becomes
  // 1, so RTS goes off. The next call gives DTR off and RTS on.
  if (toggle_count_ % 2 == 0) {
    RtsOn();
  } else {
    RtsOff();
  }
}

// When the driver keeps no DSR change count, dsr_marked_ stays false, and PrinterSwapped returns
// false until the next mark.
void CycleWorker::MarkPrinter() { dsr_marked_ = Channel().GetDsrChangeCount(&dsr_mark_); }

bool CycleWorker::PrinterSwapped() {
  uint32_t count = 0;
  return dsr_marked_ && Channel().GetDsrChangeCount(&count) && count != dsr_mark_;
}

uint32_t CycleWorker::LinesOfMarkedPrinter() {
  const uint32_t lines = Channel().GetLineStatus();
  // Dropping DSR makes a swapped printer read as a disconnect, so RestartOnButtonOrDisconnect
  // restarts the cycle for the new one.
  return PrinterSwapped() ? lines & ~LineDsr : lines;
}

void CycleWorker::PulseDtr(int levels, int level_ms) {
  for (int k = 0; k < levels; ++k) {
    if (k % 2 == 0) {
      DtrOn();
    } else {
      DtrOff();
    }
    Pause(level_ms);
  }
}

bool CycleWorker::RestartOnButtonOrDisconnect(uint32_t lines) {
  // The button wins over a disconnect seen in the same pass.
  if (lines & LineCts) {
    error_text_.clear();
    SetState(Restarting);
    Status(kButtonRestartingText);
    return true;
  }
  if (!(lines & LineDsr)) {
    error_text_.clear();
    SetState(Restarting);
    Status(kDisconnectedRestartingText);
    return true;
  }
  return false;
}

void CycleWorker::RestartingStep() {
  // Clearing the counters starts the new cycle's DTR toggling from on, gives DoneStep its two
  // settling passes again, and allows a full four boot-mode attempts.
  RenewChannel();
  info_text_.clear();
  DtrOn();
  RtsOff();
  Status(kWaitingForStartText);
  SetState(OpeningPort);
  aborted_ = false;
  toggle_count_ = 0;
  pass_count_ = 0;
  retry_count_ = 0;
}

void CycleWorker::OpeningPortStep() {
  Status(kOpeningPortText);
  // The name is reread from the dialog on every attempt, so an edited port name is used at the
  // next pass.
  port_name_ = context_.dialog->GetPortName(slot_->PortControlId);
  Channel().Close();
  Pause(kReopenPauseMs);
  Channel().SetHandshake(0);
  // A failed open leaves the state at OpeningPort, so the next pass retries after about 1.1 s in
  // all: 1000 ms before the open and 100 ms after it.
  if (!Channel().OpenPort(port_name_, kPrinterModeSettings, 0)) {
    Pause(kOpenRetryPauseMs);
    return;
  }
  Channel().SetHandshake(0);
  DtrOn();
  RtsOff();
  SetState(LookingForPrinter);
}

void CycleWorker::LookingForPrinterStep() {
  DtrOff();
  RtsOff();
  Status(kLookingForPrinterText);
  Channel().Open();
  Channel().SetHandshake(0);
  // Even after DSR is found, this pass still toggles the lines and pauses below, so
  // VerifyingBeforeProgram starts about 800 ms later.
  if (Channel().GetLineStatus() & LineDsr) {
    MarkPrinter();
    SetState(VerifyingBeforeProgram);
  }
  // With no printer, DTR and RTS switch together, both on and then both off, every 800 ms.
  if (toggle_count_ % 2 == 0) {
    DtrOn();
    RtsOn();
  } else {
    DtrOff();
    RtsOff();
  }
  ++toggle_count_;
  Pause(kLookingPauseMs);
}

void CycleWorker::VerifyingBeforeProgramStep() {
  // The first step after a printer is seen: nothing has been sent to it yet.
  if (!FirmwareInHand()) return;
  if (!context_.dialog->IsPreProgramVerifyChecked()) {
    SetState(CheckingBootMode);
    return;
  }
  Status(kVerifyingCurrentText);
  std::string verify_path = context_.dialog->GetVerifyFileText();
  ReadBootLoaderInfo(slot_, context_, port_name_);
  if (verify_path == NoVerificationMessage ||
      !VerifyFirmware(slot_, verify_path, &error_text_)) {
    // No verification file, or the printer holds other firmware: program it.
    // The " Verify Failed " left in the error text is not shown.
    SetState(CheckingBootMode);
    return;
  }
  DtrOn();
  Status(kCurrentVerifiedText);
  // Done is stored before the five-second blink, so DoneStep first runs only after the blink ends.
  SetState(Done);
  // DTR off, on, off, on, off: five levels of a second each.
  for (int k = 0; k < 5; ++k) {
    if (k % 2 == 0) {
      DtrOff();
    } else {
      DtrOn();
    }
    Pause(kVerifiedBlinkMs);
  }
}

void CycleWorker::CheckingBootModeStep() {
  // With pre-program verify checked, this step sends nothing and goes straight to forcing.
  if (context_.dialog->IsPreProgramVerifyChecked()) {
    SetState(ForcingBootMode);
    return;
  }
  Channel().Close();
  // Each pass reopens the port afresh before the check is sent.
  RenewChannel();
  Channel().OpenPort(port_name_, kPrinterModeSettings, 0);
  Status(kCheckingBootModeText);
  Channel().SetHandshake(0);
  ToggleDtr();
  RtsOff();

  if (!Channel().OutputString(BootModeCheck)) {
    if (++retry_count_ >= kMaxBootModeFailures) {
      SetState(NotInBootMode);
      return;
    }
    Pause(kShortPauseMs);
    return;
  }
  Pause(kShortPauseMs);

  if (context_.dialog->IsResetBaudRateChecked()) {
    // No answer is read on this path: the printer is always forced.
    Channel().OutputString(BaudResetCommand);
    Pause(kBaudResetPauseMs);
    WaitForBootLoader(slot_, context_, kBaudResetWaitBudgetMs);
    SetState(ForcingBootMode);
    return;
  }
  // Only non-USB ports wait, up to 2000 ms, for output to drain before the reply is read.
  if (Channel().GetPortType() != Usb) Channel().WaitDrain(kBootModeDrainMs);
  std::array<uint8_t, kBootModeReplySize> reply{};
  int count = Channel().Input(reply.data(), kBootModeReplySize);
  // Of up to 20 bytes read, only the first decides.
  if (count < 1 || reply[0] != kBootModeReply) {
    if (++retry_count_ >= kMaxBootModeFailures) {
      SetState(ForcingBootMode);
      return;
    }
    Pause(kShortPauseMs);
    return;
  }
  RtsOff();
  Pause(kShortPauseMs);
  SetState(Downloading);
}

void CycleWorker::VerifyingAfterProgramStep() {
  std::string verify_path = context_.dialog->GetVerifyFileText();
  // With no verification file set, a finished download is taken as Done without a check.
  if (verify_path == NoVerificationMessage) {
    SetState(Done);
    return;
  }
  if (VerifyFirmware(slot_, verify_path, &error_text_)) {
    SetState(Done);
  } else {
    // This overwrites whatever VerifyFirmware left in error_text_ with the fixed text that
    // FailedStep shows.
    error_text_ = kVerifyFailedText;
    SetState(Failed);
  }
}

void CycleWorker::DoneStep() {
  Status(kDoneText);
  Channel().SetHandshake(0);
  DtrOff();
  RtsOn();
  // The lines are not looked at in the first two passes, so a button still
  // held from the previous step is not taken as a new press.
  if (pass_count_++ >= 2) {
    uint32_t lines = LinesOfMarkedPrinter();
    if (RestartOnButtonOrDisconnect(lines)) {
      Channel().Close();
      Pause(kShortPauseMs);
      return;
    }
  }
  Blink();
  Pause(kShortPauseMs);
}

void CycleWorker::NotInBootModeStep() {
  Status(kNotInBootModeText);
  Channel().Open();
  Channel().SetHandshake(0);
  DtrOff();
  RtsOn();
  // Only the button leaves this state; a pulled printer does not restart it.
  if (Channel().GetLineStatus() & LineCts) {
    SetState(Restarting);
    Status(kButtonRetryingText);
    DtrOn();
    RtsOn();
    Pause(kButtonRetryPauseMs);
    return;
  }
  Pause(kShortPauseMs);
}

void CycleWorker::FailedStep() {
  DtrOff();
  RtsOn();
  Status(kErrorPrefix + error_text_ + kErrorSuffix);
  Channel().Open();
  // The channel is opened again on each pass before the CTS bit is read.
  if (Channel().GetLineStatus() & LineCts) {
    error_text_.clear();
    SetState(Restarting);
    Status(kButtonRetryingText);
    DtrOn();
    RtsOn();
    Pause(kButtonRetryPauseMs);
    aborted_ = false;
    return;
  }
  Pause(kShortPauseMs);
}

void CycleWorker::StopRequestedStep() {
  // The checks let a slot without a channel stop too; there only the status text and the file
  // close apply.
  if (slot_->Channel) {
    DtrOff();
    RtsOff();
  }
  Status(kAbortingText);
  if (slot_->Channel) Channel().Close();
  // This closes a firmware file that a download may have left open.
  if (slot_->FirmwareFile) {
    std::fclose(slot_->FirmwareFile);
    slot_->FirmwareFile = nullptr;
  }
  Pause(kShortPauseMs);
  // Storing Exiting ends Run's loop at its next test.
  SetState(Exiting);
}

}  // namespace velloquin
