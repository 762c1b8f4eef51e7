// A records writer over a test folder, with a plain maker and the warnings
// collected.
#pragma once

#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "station/records_store.h"
#include "station/records_writer.h"

namespace velloquin::testing_support {

// Every printer made here has row 1 and a programmed outcome; the id is the port plus n, as in
// "COM1:-3".
inline FinishedPrinter Finished(int n, const std::string& port = "COM1:") {
  FinishedPrinter p;
  p.row = 1;
  p.port = port;
  p.printer_id = port + "-" + std::to_string(n);
  p.result.outcome = Outcome::kProgrammed;
  return p;
}

// Numbered from 1 to count, so a count of 0 or less gives an empty batch.
inline std::vector<FinishedPrinter> FinishedBatch(int count, const std::string& port = "COM1:") {
  std::vector<FinishedPrinter> out;
  for (int i = 1; i <= count; ++i) out.push_back(Finished(i, port));
  return out;
}

// Serves as the writer's record maker; the start time is fixed, so records differ only in id, row,
// port and outcome.
inline PrinterRecord PlainRecord(const FinishedPrinter& p) {
  PrinterRecord r;
  r.printer_id = p.printer_id;
  r.started = "2026-12-12T10:00:00.000Z";
  r.row = p.row;
  r.port = p.port;
  r.outcome = OutcomeWord(p.result.outcome);
  return r;
}

// Guarded by its mutex so warnings can be added and read from different threads; All returns a
// copy.
struct Warnings {
  std::mutex mutex;
  std::vector<std::string> texts;
  void Add(const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex);
    texts.push_back(text);
  }
  std::vector<std::string> All() {
    std::lock_guard<std::mutex> lock(mutex);
    return texts;
  }
};

inline RecordsWriterOptions WriterOptions(const std::string& path, Clock* clock,
                                          Warnings* warnings) {
  RecordsWriterOptions options;
  options.path = path;
  options.clock = clock;
  options.make = PlainRecord;
  // The callback keeps only the pointer, so the Warnings must outlive the writer.
  options.warn = [warnings](const std::string& text) { warnings->Add(text); };
  return options;
}

inline std::vector<std::string> DatabaseIds(const std::string& path) {
  std::vector<std::string> ids;
  StoreStatus status;
  auto store = RecordsStore::OpenForReading(path, &status);
  // A store that cannot be opened gives an empty list rather than a failure.
  if (!store) return ids;
  store->Read("", [&](const PrinterRecord& r) {
    ids.push_back(r.printer_id);
    return true;
  });
  return ids;
}

inline std::vector<std::string> FileLines(const std::string& path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  // getline drops the line endings; a missing file gives no lines.
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

}  // namespace velloquin::testing_support
