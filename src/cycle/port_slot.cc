/*
 * Maps a slot's state number to a printable name, tells which states mean a printer is being
 * worked on, and returns a slot to its starting values. SlotStateName gives "Unknown" for any
 * number outside the enum, such as the unused 5. Clear closes any open firmware file before
 * dropping the pointer, and it releases the channel.
 */
#include "cycle/port_slot.h"

namespace velloquin {

const char* SlotStateName(int32_t state) {
  switch (state) {
    case NotStarted: return "NotStarted";
    case Restarting: return "Restarting";
    case LookingForPrinter: return "LookingForPrinter";
    case CheckingBootMode: return "CheckingBootMode";
    case Downloading: return "Downloading";
    case Terminated: return "Terminated";
    case StopRequested: return "StopRequested";
    case OpeningPort: return "OpeningPort";
    case Exiting: return "Exiting";
    case NotInBootMode: return "NotInBootMode";
    case Failed: return "Failed";
    case WaitingForFlash: return "WaitingForFlash";
    case Done: return "Done";
    case ForcingBootMode: return "ForcingBootMode";
    case VerifyingAfterProgram: return "VerifyingAfterProgram";
    case VerifyingBeforeProgram: return "VerifyingBeforeProgram";
  }
  return "Unknown";
}

bool IsPrinterWorkState(int32_t state) {
  switch (state) {
    case VerifyingBeforeProgram:
    case CheckingBootMode:
    case ForcingBootMode:
    case Downloading:
    case WaitingForFlash:
    case VerifyingAfterProgram:
      return true;
    default:
      return false;
  }
}

void PortSlot::Clear() {
  State = NotStarted;
  ThreadId = 0;
  // Destroying the channel closes its device but sends no end string.
  Channel.reset();
  // The file is closed before its pointer is cleared, so it is not left open with nothing left to
  // reach it.
  if (FirmwareFile) std::fclose(FirmwareFile);
  FirmwareFile = nullptr;
  PortControlId = 0;
  StatusControlId = 0;
  InfoText = nullptr;
  UnlockKeyReportedOn = nullptr;
  BytesSent = 0;
}

}  // namespace velloquin
