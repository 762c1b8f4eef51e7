/*
 * Wraps a SimBench in a facade that can be called from any thread. Create and FromSpec load each
 * printer's starting main program and build the bench. Every other method does its work through
 * Locked, which takes the bench mutex and brings the simulation up to the clock's current time
 * first. Open gives the station a SimSerialDevice on the same shared bench. The inspection methods
 * return copies, so callers never hold references into the bench's state.
 */
#include "sim/sim_printer.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

#include "platform/text_case.h"
#include "sim/sim_bench.h"
#include "sim/sim_serial_device.h"

namespace velloquin::sim {

namespace {

constexpr size_t kOldProgramSize = 2048;
constexpr size_t kMaxMainFileSize = 64 * 1024 * 1024;

// The size cap is checked only after the whole file has been read; on an open failure the message
// carries strerror of the errno left by the failed open.
bool ReadWholeFile(const std::string& path, ByteVector* content, std::string* error) {
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    *error = "sim: cannot read main program " + path + ": " + std::strerror(errno);
    return false;
  }
  content->assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  if (file.bad() || content->size() > kMaxMainFileSize) {
    *error = "sim: cannot read main program " + path;
    return false;
  }
  return true;
}

// Runs `f` on the bench under its lock, brought up to the clock's time.
template <typename F>
auto Locked(SimBench& bench, F f) {
  // Advancing before `f` runs means a scripted action or a read happens at the clock's current
  // time, after everything due up to then has been computed.
  std::lock_guard lock(bench.mutex());
  bench.AdvanceTo(bench.NowNs());
  return f(bench);
}

}  // namespace

// The starting state depends only on the seed (high 32 bits) and the printer number (low bits),
// mixed with a fixed constant.
std::vector<uint8_t> OldMainProgram(uint32_t seed, int printer_number) {
  uint64_t state =
      (static_cast<uint64_t>(seed) << 32) ^ static_cast<uint64_t>(printer_number) ^ 0x01D0;
  std::vector<uint8_t> bytes(kOldProgramSize);
  // Each byte is the top 8 bits of the next NextRandom value.
  for (uint8_t& byte : bytes) byte = static_cast<uint8_t>(NextRandom(&state) >> 56);
  return bytes;
}

std::optional<std::vector<uint8_t>> PrinterView::File(std::string_view name) const {
  // The first match wins, compared without regard to case, and the content is returned as a copy.
  for (const auto& [file_name, content] : files) {
    if (EqualsNoCase(file_name, name)) {
      return content;
    }
  }
  return std::nullopt;
}

std::shared_ptr<SimPrinter> SimPrinter::Create(const SimOptions& options, Clock* clock,
                                               std::shared_ptr<const UnlockKeyTable> key,
                                               std::string* error) {
  // There is one entry per story, in order, so mains[i] belongs to printer i+1; an empty optional
  // means no main program.
  std::vector<std::optional<ByteVector>> mains;
  for (size_t i = 0; i < options.stories.size(); ++i) {
    const PrinterStory& story = options.stories[i];
    switch (story.main) {
      case MainAtPlugIn::kNone:
        mains.emplace_back();
        break;
      case MainAtPlugIn::kOld:
        mains.emplace_back(OldMainProgram(options.seed, static_cast<int>(i + 1)));
        break;
      case MainAtPlugIn::kFile: {
        ByteVector content;
        // One unreadable file fails the whole bench: nothing is built, and `error` holds
        // ReadWholeFile's message.
        if (!ReadWholeFile(story.main_path, &content, error)) return nullptr;
        mains.emplace_back(std::move(content));
        break;
      }
    }
  }
  return std::make_shared<SimPrinter>(
      std::make_shared<SimBench>(options, clock, std::move(key), std::move(mains)));
}

std::shared_ptr<SimPrinter> SimPrinter::FromSpec(std::string_view spec, Clock* clock,
                                                 std::shared_ptr<const UnlockKeyTable> key,
                                                 std::string* error) {
  SimSpecResult parsed = ParseSimSpec(spec);
  if (!parsed.ok) {
    *error = parsed.error;
    return nullptr;
  }
  return Create(parsed.options, clock, std::move(key), error);
}

std::unique_ptr<SerialDevice> SimPrinter::Open(int* error) {
  return Locked(*bench_, [&](SimBench& bench) -> std::unique_ptr<SerialDevice> {
    int handle = 0;
    *error = bench.OpenPort(&handle);
    if (*error != 0) return nullptr;
    return std::make_unique<SimSerialDevice>(bench_, handle);
  });
}

bool SimPrinter::PlugIn() {
  return Locked(*bench_, [](SimBench& bench) { return bench.PlugInNext(); });
}

void SimPrinter::Unplug() {
  Locked(*bench_, [](SimBench& bench) { bench.UnplugNow(); });
}

void SimPrinter::SetButton(bool held) {
  Locked(*bench_, [held](SimBench& bench) { bench.SetButtonHeld(held); });
}

int SimPrinter::current_printer() {
  return Locked(*bench_, [](SimBench& bench) { return bench.current_printer(); });
}

int SimPrinter::printers_seen() {
  return Locked(*bench_, [](SimBench& bench) { return static_cast<int>(bench.printers().size()); });
}

void SimPrinter::ForgetDeparted(int number) {
  Locked(*bench_, [number](SimBench& bench) { bench.ForgetDeparted(number); });
}

PrinterView SimPrinter::Printer(int number) {
  return Locked(*bench_, [number](SimBench& bench) {
    PrinterView view;
    const auto& printers = bench.printers();
    // Out of range gives a view whose number is 0; a forgotten printer keeps its number, and
    // everything else stays at its defaults.
    if (number < 1 || number > static_cast<int>(printers.size())) return view;
    view.number = number;
    if (!printers[number - 1]) return view;  // forgotten: nothing is known of it
    const PrinterModel& printer = *printers[number - 1];
    // True only for the printer the bench has plugged in right now.
    view.plugged = bench.current_printer() == number;
    view.boot_mode = printer.boot_mode();
    view.flashing = printer.flashing();
    view.flash_count = printer.flash_count();
    view.received_image = printer.received_image();
    view.first_stream_byte_ns = printer.first_stream_byte_ns();
    view.last_stream_byte_ns = printer.last_stream_byte_ns();
    view.lost_stream_bytes = printer.lost_stream_bytes();
    view.xoffs_sent = printer.xoffs_sent();
    // Files are copied so the view stays valid after the lock is released.
    for (const FileStore::File& file : printer.files().files()) {
      view.files.emplace_back(file.name, file.content);
    }
    return view;
  });
}

std::vector<SimEvent> SimPrinter::Events() {
  // Once the history limit is reached, the oldest entries have already been dropped and are not in
  // the snapshot.
  return Locked(*bench_, [](SimBench& bench) { return bench.events().Snapshot(); });
}

std::vector<LineLevelChange> SimPrinter::LineLevels() {
  return Locked(*bench_, [](SimBench& bench) { return bench.line_levels().Snapshot(); });
}

std::vector<LineSettingsChange> SimPrinter::LineSettings() {
  return Locked(*bench_, [](SimBench& bench) { return bench.line_settings().Snapshot(); });
}

}  // namespace velloquin::sim
