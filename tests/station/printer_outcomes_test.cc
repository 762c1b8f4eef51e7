// Every printer ends as exactly one outcome: stories of a row told as the
// front ends see them (states and status texts), each with what must come out.
#include "station/printer_outcomes.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <variant>

#include "bootloader/verify.h"
#include "cycle/cycle_worker.h"
#include "cycle/firmware_download.h"
#include "cycle/port_slot.h"

namespace velloquin {
namespace {

// A step of a story: a state the row entered, or a text it showed.
using Step = std::variant<SlotState, std::string>;

// Builds an error text as kErrorPrefix + text + kErrorSuffix; the stories feed these to the
// tracker as shown texts right after a Failed state.
std::string Error(const std::string& text) { return kErrorPrefix + text + kErrorSuffix; }

// One story: the steps fed to a fresh tracker in order, whether the open printer is closed
// afterwards, and the expected outcome and attempt count of each finished printer in order, plus
// the error text of the last one.
struct Story {
  const char* what;
  std::vector<Step> steps;
  bool station_stops;  // the station stops after the steps
  std::vector<Outcome> outcomes;
  // attempts[i] belongs to outcomes[i]; both vectors are compared whole, so each must have one
  // entry per finished printer.
  std::vector<int> attempts;
  // Compared only when at least one printer finished; an empty string expects no error at all.
  const char* last_error;  // of the last printer
};

// The states that every story reaching the download passes through first, from opening the port to
// Downloading.
const std::vector<Step> kSeen = {OpeningPort, LookingForPrinter, VerifyingBeforeProgram,
                                 CheckingBootMode, Downloading};

// Appends the story's own steps after kSeen; taking more by value lets a caller pass a braced list
// of states and texts.
std::vector<Step> Seen(std::vector<Step> more) {
  std::vector<Step> steps = kSeen;
  steps.insert(steps.end(), more.begin(), more.end());
  return steps;
}

TEST(PrinterOutcomes, EveryPrinterEndsAsExactlyOneOutcome) {
  const Story stories[] = {
      {"programmed, then unplugged",
       Seen({WaitingForFlash, VerifyingAfterProgram, Done, std::string(kDoneText), Restarting,
             std::string(kDisconnectedRestartingText)}),
       false,
       {Outcome::kProgrammed},
       {1},
       ""},
      {"verify failed, button, passes",
       Seen({WaitingForFlash, VerifyingAfterProgram, Failed, Error(kVerifyFailedText), Restarting,
             std::string(kButtonRetryingText), OpeningPort, LookingForPrinter, CheckingBootMode,
             Downloading, WaitingForFlash, VerifyingAfterProgram, Done, Restarting,
             std::string(kDisconnectedRestartingText)}),
       false,
       {Outcome::kProgrammed},
       {2},
       " Verify Failed "},
      {"stop mid-download",
       Seen({Failed, Error(kShutdownAbortedText), StopRequested}),
       true,
       {Outcome::kAborted},
       {1},
       kShutdownAbortedText},
      {"stop while forcing",
       {LookingForPrinter, VerifyingBeforeProgram, ForcingBootMode},
       true,
       {Outcome::kAborted},
       {1},
       kShutdownAbortedText},
      {"unplugged mid-download; the button starts the next printer",
       Seen({Failed, Error(kDisconnectAbortedText), Restarting, std::string(kButtonRetryingText),
             OpeningPort, LookingForPrinter, VerifyingBeforeProgram, CheckingBootMode, Downloading,
             WaitingForFlash, VerifyingAfterProgram, Done}),
       true,
       {Outcome::kVanished, Outcome::kProgrammed},
       {1, 1},
       ""},
      {"unplugged while the flash was written",
       Seen({WaitingForFlash, Restarting, std::string(kDisconnectedRestartingText)}),
       false,
       {Outcome::kVanished},
       {1},
       ""},
      {"the operator gives up on a flash that never finishes",
       Seen({WaitingForFlash, Restarting, std::string(kButtonRestartingText)}),
       false,
       {Outcome::kFailed},
       {1},
       "Restarted before the printer confirmed its flash."},
      {"pre-program verify matched",
       {LookingForPrinter, VerifyingBeforeProgram, std::string(kVerifyingCurrentText),
        std::string(kCurrentVerifiedText), Done, Restarting,
        std::string(kDisconnectedRestartingText)},
       false,
       {Outcome::kAlreadyCurrent},
       {1},
       ""},
      {"not in boot mode, button, still not",
       {LookingForPrinter, VerifyingBeforeProgram, CheckingBootMode, NotInBootMode,
        std::string(kNotInBootModeText), Restarting, std::string(kButtonRetryingText), OpeningPort,
        LookingForPrinter, VerifyingBeforeProgram, CheckingBootMode, NotInBootMode},
       true,
       {Outcome::kNotInBootMode},
       {2},
       ""},
      {"failed and left so when the station stops",
       Seen({Failed, Error(kFileOpenErrorText), StopRequested}),
       true,
       {Outcome::kFailed},
       {1},
       kFileOpenErrorText},
      {"no printer ever came", {OpeningPort, LookingForPrinter, StopRequested}, true, {}, {}, ""},
  };
  // Each story runs on its own PrinterTracker with a clock that starts at zero.
  for (const auto& story : stories) {
    SCOPED_TRACE(story.what);
    PrinterTracker row;
    int64_t now = 0;
    // Starts as Restarting, so a text step that came before any state step would be noted against
    // that state.
    int32_t state = Restarting;
    for (const Step& step : story.steps) {
      // Every step is 1000 ms after the one before, so in a story of n steps the last note is at n
      // * 1000 ms.
      now += 1000;
      if (const auto* s = std::get_if<SlotState>(&step)) {
        state = *s;
        // A state step changes the current state and is noted with no text.
        row.Note(state, nullptr, now);
      } else {
        // A text step keeps the last state and passes a pointer to the text held in the story's
        // step.
        row.Note(state, &std::get<std::string>(step), now);
      }
    }
    // Only stories marked station_stops close the printer still open, one tick after the last
    // step.
    if (story.station_stops) row.CloseOpenPrinter(now + 1000);
    std::vector<PrinterResult> printers = row.TakeFinished();
    std::vector<Outcome> outcomes;
    std::vector<int> attempts;
    for (const auto& p : printers) {
      outcomes.push_back(p.outcome);
      attempts.push_back(p.attempts);
    }
    EXPECT_EQ(outcomes, story.outcomes);
    EXPECT_EQ(attempts, story.attempts);
    // Guarded because a story such as "no printer ever came" finishes no printer, and back() on an
    // empty vector is undefined.
    if (!printers.empty()) {
      EXPECT_EQ(printers.back().error, story.last_error);
    }
    // Sums the closed counts over all outcomes: each finished printer must be counted in exactly
    // one, so the total equals the number of expected outcomes.
    int counted = 0;
    for (int n : row.Closed()) counted += n;
    EXPECT_EQ(counted, static_cast<int>(story.outcomes.size())) << "each counted once";
  }
}

// A failure counts as decided until a Restarting note takes it back and reopens the same printer;
// busy time runs from the first note to the final decision across attempts.
TEST(PrinterOutcomes, AFailureCountsUntilTheButtonTakesItBack) {
  PrinterTracker row;
  row.Note(CheckingBootMode, nullptr, 1000);
  // The state is noted first, then again with its error text at the same time; the failure is
  // still counted once.
  row.Note(Failed, nullptr, 3000);
  const std::string error = Error(kVerifyFailedText);
  row.Note(Failed, &error, 3000);
  EXPECT_EQ(row.Decided()[static_cast<size_t>(Outcome::kFailed)], 1);
  // 3000 - 1000: busy from the first note to the failure.
  EXPECT_EQ(row.BusyMs(), 2000);
  row.Note(Restarting, nullptr, 5000);
  EXPECT_EQ(row.Decided()[static_cast<size_t>(Outcome::kFailed)], 0) << "retried: undecided";
  EXPECT_EQ(row.current_number(), 1) << "the same printer";
  // Done at 9000 decides the printer as programmed; busy time then spans 1000 to 9000, the 3000 to
  // 5000 pause included.
  row.Note(Done, nullptr, 9000);
  EXPECT_EQ(row.Decided()[static_cast<size_t>(Outcome::kProgrammed)], 1);
  EXPECT_EQ(row.BusyMs(), 8000) << "from seen to programmed, both attempts";
}

// words lists six entries in enum order, index k for Outcome k, so the loop relies on
// kOutcomeCount being six.
TEST(PrinterOutcomes, WordsAreTheOnesScriptsRelyOn) {
  const char* words[] = {"programmed",       "already-current", "failed",
                         "not-in-boot-mode", "aborted",         "vanished"};
  for (int k = 0; k < kOutcomeCount; ++k) {
    EXPECT_STREQ(OutcomeWord(static_cast<Outcome>(k)), words[k]);
  }
}

}  // namespace
}  // namespace velloquin
