// The bench story: printers that arrive, get programmed, leave, and the next
// one that comes after them.
#include <gtest/gtest.h>

#include "bootloader/verification_file.h"
#include "sim/sim_station.h"

namespace velloquin::sim {
namespace {

using testing::SimStation;
using testing::TestImage;

// DSR is on exactly while a printer is plugged into the bench.
bool Dsr(SimStation& station) { return (station.Modem() & kModemDsrOn) != 0; }
// CTS follows the printer's button.
bool Cts(SimStation& station) { return (station.Modem() & kModemCtsOn) != 0; }

TEST(SimBench, APrinterDoneLeavesAndTheNextOneArrives) {
  // Printer 1 arrives at 500 ms. Each printer leaves 1000 ms after its report, and printer 2
  // arrives 3000 ms after printer 1 has left. The leave times 0 and 60000 apply to printers 1 and
  // 2, so printer 2 is unplugged after 60 s.
  SimStation station("sim:printers=2,arrive_ms=500;3000,linger_ms=1000,flash_ms=500,leave_ms=0;60000");
  station.Open();
  EXPECT_FALSE(Dsr(station));
  station.Wait(500);
  EXPECT_TRUE(Dsr(station));
  EXPECT_EQ(station.bench->current_printer(), 1);

  std::vector<uint8_t> image = TestImage(4000);
  station.Download(image);
  station.Wait(2000);
  station.QueryInfo();  // reports the new main program with the right sums
  // The report's time is in nanoseconds; dividing by kNsPerMs gives the millisecond the waits
  // below count from.
  int64_t reported = station.Last(SimEventKind::kInfoRequest)->t_ns / kNsPerMs;
  // This waits until 10 ms before the linger ends, so DSR must still be on here and off 20 ms
  // later.
  station.Wait(reported + 990 - station.Now());
  EXPECT_TRUE(Dsr(station));
  station.Wait(20);
  EXPECT_FALSE(Dsr(station)) << "unplugged 1 s after it reported";
  EXPECT_EQ(station.bench->Printer(1).File("Main.sy_"), image);

  // One millisecond past printer 2's arrival, at report + 1000 + 3000.
  station.Wait(reported + 1000 + 3000 + 1 - station.Now());
  EXPECT_TRUE(Dsr(station));
  PrinterView second = station.bench->Printer(2);
  EXPECT_TRUE(second.plugged);
  EXPECT_EQ(second.flash_count, 0);
  EXPECT_NE(second.File("Main.sy_"), image) << "a new printer with its own old firmware";

  // A long run lets go of the printers that left: their views are empty,
  // the printer on the bench is untouched.
  station.bench->ForgetDeparted(2);
  // A forgotten printer keeps its number, but its files are gone.
  EXPECT_EQ(station.bench->Printer(1).number, 1);
  EXPECT_TRUE(station.bench->Printer(1).files.empty());
  EXPECT_EQ(station.bench->Printer(2).flash_count, 0);
  EXPECT_TRUE(station.bench->Printer(2).plugged);
  EXPECT_FALSE(station.bench->Printer(2).files.empty());

  // Printer 2 has been on the bench 1 ms by now, so 60001 ms more passes its leave time.
  station.Wait(60001);
  EXPECT_FALSE(Dsr(station)) << "the second leaves after 60 s";
  station.Wait(600000);
  EXPECT_FALSE(Dsr(station)) << "no third printer";
  EXPECT_EQ(station.bench->printers_seen(), 2);
}

TEST(SimBench, KeepsTheNewestHistoryItIsAskedFor) {
  // With history 0 nothing is kept; with 3, only the newest three records are kept.
  for (size_t history : {0u, 3u}) {
    SimStation station("sim:history=" + std::to_string(history));
    station.Open();
    station.Wait(100);
    // Six DTR changes and three queries make more records than a cap of three, so both counts must
    // equal the cap.
    for (int i = 0; i < 3; ++i) {
      station.Dtr(true);
      station.Dtr(false);
      station.QueryInfo();
    }
    EXPECT_EQ(station.bench->Events().size(), history);
    EXPECT_EQ(station.bench->LineLevels().size(), history);
  }
}

TEST(SimBench, LeaveRules) {
  struct Case {
    const char* spec;
    // The field is true only for a rule under which a report alone ends the printer's visit.
    bool after_report;  // unplugged 100 ms after the report
  } cases[] = {
      {"sim:leave=reported,linger_ms=100", true},
      {"sim:leave=done,linger_ms=100", false},  // the old program was not written here
      {"sim:leave=never,linger_ms=100", false},
  };
  for (const Case& c : cases) {
    SimStation station(c.spec);
    // The query is sent with no download first, so only the report can trigger the leave.
    station.QueryInfo();
    station.Wait(200);
    EXPECT_EQ(Dsr(station), !c.after_report) << c.spec;
  }
}

TEST(SimBench, AWrongReportMakesTheOperatorPressTheButton) {
  // Printer 1 reports wrong sums. Its button is pressed 2000 ms after the report and held for 300
  // ms.
  SimStation station("sim:fault=wrong_sums@1,retry_ms=2000,hold_ms=300,flash_ms=100");
  station.Download(TestImage(2000));
  station.Wait(500);
  station.QueryInfo();
  int64_t reported_ms = station.Last(SimEventKind::kInfoRequest)->t_ns / kNsPerMs;
  // This waits until 10 ms before the press, so CTS must still be off here and on 20 ms later.
  station.Wait(reported_ms + 1990 - station.Now());
  EXPECT_FALSE(Cts(station));
  station.Wait(20);
  EXPECT_TRUE(Cts(station));
  station.Wait(300);
  EXPECT_FALSE(Cts(station));
  EXPECT_TRUE(Dsr(station)) << "a wrong printer is not done";
  station.QueryInfo();  // the same wrong sums again: no second press
  station.Wait(2500);
  EXPECT_FALSE(Cts(station));

  // After the retried download the sums are right, so there is no press and the printer leaves
  // after lingering.
  station.Download(TestImage(2000));  // the retry: right sums this time
  station.Wait(500);
  station.QueryInfo();
  station.Wait(2500);
  EXPECT_FALSE(Cts(station));
  station.Wait(1000);
  EXPECT_FALSE(Dsr(station)) << "done: unplugged after the linger time";
}

TEST(SimBench, ScriptedPlugInAndUnplug) {
  // The arrival time is far beyond the test's waits, so printers come only when PlugIn is called.
  SimStation station("sim:printers=2,arrive_ms=1000000000");
  station.Open();
  EXPECT_FALSE(Dsr(station));
  EXPECT_TRUE(station.bench->PlugIn());
  EXPECT_FALSE(station.bench->PlugIn()) << "one printer at a time";
  EXPECT_TRUE(Dsr(station));
  station.bench->Unplug();
  EXPECT_FALSE(Dsr(station));
  EXPECT_TRUE(station.bench->PlugIn());
  // Each plug-in brings the next printer, so the second call gives printer 2.
  EXPECT_EQ(station.bench->current_printer(), 2);
  station.bench->Unplug();
  EXPECT_FALSE(station.bench->PlugIn()) << "the bench has had its two printers";
  EXPECT_EQ(station.Count(SimEventKind::kPlugIn), 2);
  EXPECT_EQ(station.Count(SimEventKind::kUnplug), 2);
}

TEST(SimBench, AnUnpluggedPrinterTakesItsPendingReplyWithIt) {
  // The printer answers 50 ms after a request. Unplugging it at 10 ms drops the reply before it is
  // sent.
  SimStation station("sim:reply_ms=50");
  station.Reopen(kPrinterModeFrame);
  station.ReadTimeouts(300, 0, 0);
  station.Send(BootModeCheck);
  station.Wait(10);
  station.bench->Unplug();
  EXPECT_TRUE(station.Receive(20).empty());
}

}  // namespace
}  // namespace velloquin::sim
