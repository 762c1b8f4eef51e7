/*
 * Builds one row's worker on a FakePort in virtual time, with a recording dialog, a firmware file
 * in a fresh temporary folder, and a script of the printer's answers. The port calls Respond for
 * each write, and the test then drives the worker through Step, directly or through Run and
 * RunUntil. The fixture's counters record what the script has seen so far.
 */
#include "support/cycle_fixture.h"

#include <fstream>

#include "support/temp_dir.h"

namespace velloquin::testing_support {

CycleFixture::CycleFixture() {
  dir = MakeUniqueTempDir("velloquin-cycle-");
  context.dialog = &dialog;
  context.clock = &channel.clock;
  context.unlock_key = std::make_shared<UnlockKeyTable>(std::array<uint8_t, kUnlockKeySize>{});
  context.boot_directory = dir.string() + "/";
  context.log = &channel.log;
  context.channel_env = channel.env;
  slot.PortControlId = kPortId;
  slot.StatusControlId = kStatusId;
  // The row starts in Restarting.
  slot.State = Restarting;
  dialog.SetPortName("COM1:");
  dialog.SetVerifyFileText(NoVerificationMessage);
  // A row touches a printer only with an image in hand: give it one.
  MakeFirmware(1000);
  channel.port->SetResponder([this](const Bytes& w, Bytes* r) { Respond(w, r); });
  worker = std::make_unique<CycleWorker>(&slot, context);
}

CycleFixture::~CycleFixture() {
  // The worker goes first, because it uses the slot, the port and the folder that are torn down
  // after it.
  worker.reset();
  slot.Clear();
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
}

void CycleFixture::Respond(const Bytes& written, Bytes* reply) {
  // Runs under the port's lock, on the worker's thread.
  if (written == BootModeCheck) {
    if (!script.boot_mode_replies.empty()) {
      // The index is clamped, so with two replies the third and later checks get the second reply.
      // Each check is still counted.
      size_t i = std::min<size_t>(boot_mode_checks, script.boot_mode_replies.size() - 1);
      *reply = script.boot_mode_replies[i];
    }
    ++boot_mode_checks;
  } else if (written == UnlockRequest && script.answers_unlock) {
    *reply = {0, 0, 0, 0};
    unlocked = true;
  } else if (written == InfoRequest && unlocked) {
    reply->assign(script.info_text.begin(), script.info_text.end());
  } else if (written.size() == 1000 || (!written.empty() && written.size() < 1000 &&
                                        written != UnlockFiller && written.size() > 4)) {
    *reply = script.download_reply;
    if (!script.download_late_reply.empty()) {
      // The late reply is queued at the current virtual time plus the delay, with the port's lock
      // already held.
      Port().QueueInputAtLocked(channel.clock.NowMs() + script.download_late_ms,
                                script.download_late_reply);
    }
  }
}

std::string CycleFixture::WriteFile(const std::string& name, const std::string& content) {
  std::string path = (dir / name).string();
  std::ofstream(path, std::ios::binary) << content;
  return path;
}

std::string CycleFixture::MakeFirmware(size_t size, const std::string& name) {
  std::string content(size, '\0');
  // The pattern wraps modulo 256 in char; for example byte 40 holds 283, which is 27.
  for (size_t i = 0; i < size; ++i) content[i] = static_cast<char>(i * 7 + 3);
  std::string path = WriteFile(name, content);
  dialog.SetFirmwarePath(path);
  return path;
}

bool CycleFixture::RunUntil(SlotState state, int max_passes) {
  for (int i = 0; i < max_passes; ++i) {
    // The state is checked before each pass, so no pass runs when the row is already there.
    if (State() == state) return true;
    worker->Step();
  }
  return State() == state;
}

void CycleFixture::Run(int passes) {
  for (int i = 0; i < passes; ++i) worker->Step();
}

void CycleFixture::Button(bool held) {
  // The lock is held because the worker thread reads the modem status.
  std::lock_guard<std::mutex> lock(Port().Mutex());
  if (held) {
    Port().modem_status |= kModemCtsOn;
  } else {
    Port().modem_status &= ~kModemCtsOn;
  }
}

}  // namespace velloquin::testing_support
