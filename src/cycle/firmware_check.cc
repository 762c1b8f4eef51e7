/*
 * Checks the firmware file before a printer is touched. FirmwareFileProblem opens the file, reads
 * its size and closes it. FirmwareInHand turns any problem text into the row's error text and the
 * Failed state.
 */
#include "cycle/firmware_check.h"

#include <cstdio>

#include "cycle/cycle_worker.h"
#include "cycle/firmware_download.h"
#include "platform/files.h"

namespace velloquin {

std::string FirmwareFileProblem(const std::string& path) {
  int error = 0;  // the text is the same whatever the reason
  std::FILE* file = OpenRegularFile(path, &error);
  if (!file) return kFileOpenErrorText;
  uint64_t size = 0;
  bool examined = OpenedFileSize(file, &size);
  std::fclose(file);
  if (!examined) return kFileOpenErrorText;
  if (size == 0) return kZeroLengthText;
  return {};
}

bool CycleWorker::FirmwareInHand() {
  std::string problem = FirmwareFileProblem(context_.dialog->GetFirmwarePath());
  if (problem.empty()) return true;
  error_text_ = problem;
  SetState(Failed);
  return false;
}

}  // namespace velloquin
