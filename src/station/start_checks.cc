/*
 * Checks, before a Start, that the firmware image, the boot programs, the unlock key table and any
 * verification file the operator named can be read, and collects one message line per problem.
 * FileProblem opens each path through OpenRegularFile and tells a missing path from one that
 * exists but is no regular readable file. ChooseVerificationLine picks the verification line for
 * the headless station.
 */
#include "station/start_checks.h"

#include <cerrno>
#include <cstdio>

#include "bootloader/boot_directory.h"
#include "bootloader/unlock_key.h"
#include "bootloader/worker_operations.h"
#include "cycle/firmware_check.h"
#include "platform/files.h"
#include "station/firmware_files.h"

namespace velloquin {
namespace {

// Empty when `path` is a file that opens for reading; otherwise why not.
// *size gets its size.
std::string FileProblem(const std::string& path, uint64_t* size) {
  int error = 0;
  std::FILE* file = OpenRegularFile(path, &error);
  // A folder, a FIFO or a device is there but is no file to read.
  if (!file) return error == EISDIR || error == EINVAL ? "is not a readable file" : "does not open";
  // The size comes from the open file; if it cannot be read, the file counts as unreadable. The
  // file is closed either way before returning.
  bool examined = OpenedFileSize(file, size);
  std::fclose(file);
  return examined ? std::string() : "is not a readable file";
}

}  // namespace

std::string StartCheckResult::Message() const {
  std::string text;
  for (const auto& line : errors) text += line + "\n";
  return text;
}

StartCheckResult CheckStart(const StartCheckInput& input) {
  StartCheckResult result;
  if (input.firmware_path.empty()) {
    result.errors.push_back("No firmware file chosen.");
  } else if (std::string problem = FirmwareFileProblem(input.firmware_path); !problem.empty()) {
    uint64_t size = 0;
    std::string why = FileProblem(input.firmware_path, &size);
    result.errors.push_back("Firmware file \"" + input.firmware_path + "\" " +
                            (why.empty() ? "is empty" : why) + ".");
  }

  // The kernel and run boot programs are always required; the baud-reset program is required only
  // when some row has Reset Baud Rate ticked.
  std::vector<std::string> boot_files = {kKernelBootFile, kRunBootFile};
  if (input.reset_baud_rate) boot_files.push_back(kRunBaudBootFile);
  for (const auto& name : boot_files) {
    uint64_t size = 0;
    std::string why = FileProblem(input.boot_directory + name, &size);
    if (!why.empty()) {
      result.errors.push_back("Boot program \"" + input.boot_directory + name + "\" " + why + ".");
    }
  }
  uint64_t key_size = 0;
  std::string key_path = input.boot_directory + kUnlockKeyFileName;
  if (std::string why = FileProblem(key_path, &key_size); !why.empty()) {
    result.errors.push_back("Unlock key table \"" + key_path + "\" " + why + ".");
  } else if (key_size != kUnlockKeySize) {
    result.errors.push_back("Unlock key table \"" + key_path + "\" holds " +
                            std::to_string(key_size) + " bytes, not 512.");
  }

  // An empty line counts as running without verification, which is flagged but is not an error. A
  // derived path (verify_named false) is not opened here.
  if (input.verify_line == NoVerificationMessage || input.verify_line.empty()) {
    result.without_verification = true;
  } else if (input.verify_named) {
    uint64_t size = 0;
    if (std::string why = FileProblem(input.verify_line, &size); !why.empty()) {
      result.errors.push_back("Verification file \"" + input.verify_line + "\" " + why + ".");
    }
  }
  return result;
}

// A named file is returned without opening it. The derived path is opened only to see that it can
// be read, and is closed at once.
std::string ChooseVerificationLine(const std::string* named, const std::string& firmware_path) {
  if (named) return *named;
  std::string derived = DeriveVerificationPath(firmware_path);
  int error = 0;
  if (std::FILE* file = OpenRegularFile(derived, &error)) {
    std::fclose(file);
    return derived;
  }
  return NoVerificationMessage;
}

}  // namespace velloquin
