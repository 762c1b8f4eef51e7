/*
 * Tests the programmer dialog through a WindowFixture. It covers the row count and window height
 * chosen from command-line arguments, control captions and starting state, the port boxes, tab
 * order and keys, the Start checks and launches, closing with and without workers, and the per-row
 * cues and counts. Most tests build a dialog with Make or MakeReady, set slot states in
 * fixture.table or status texts by control id, and call RefreshRows. They then read the result
 * through Control and RowDecoration, or through the fixture's recorded launches, messages and
 * questions. Timed checks use the fixture's virtual clock, so waiting costs no real time.
 */
#include "app/programmer_dialog.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include "app/dialog_template.h"
#include "app/dialog_units.h"
#include "app/programmer_app.h"
#include "cycle/row_controls.h"
#include "window_fixture.h"

namespace velloquin {
namespace {

using testing_support::WindowFixture;

// Takes a zero-based row and indexes RowPortControlIds; the cast is unchecked, so it relies on
// that id naming a combo box.
QComboBox* PortBox(ProgrammerDialog& dialog, int row) {
  return static_cast<QComboBox*>(dialog.Control(RowPortControlIds[static_cast<size_t>(row)]));
}
// Zero-based row into RowStatusControlIds; the cast is unchecked in the same way.
QLabel* StatusText(ProgrammerDialog& dialog, int row) {
  return static_cast<QLabel*>(dialog.Control(RowStatusControlIds[static_cast<size_t>(row)]));
}

// One parameterised case: the arguments handed to ProgrammerApp and the row count the dialog must
// end with.
struct RowsCase {
  std::vector<std::string> arguments;
  int rows;
};

// gtest prints a case with this in failure output, e.g. {"ports:12"} prints as "{ ports:12 } -> 12
// rows".
void PrintTo(const RowsCase& c, std::ostream* out) {
  *out << "{";
  for (const std::string& argument : c.arguments) *out << " " << argument;
  *out << " } -> " << c.rows << " rows";
}

class DialogRows : public ::testing::TestWithParam<RowsCase> {};

// The command line decides the rows; exactly rows 1 to n show, and the window
// is as tall as the template with n rows.
TEST_P(DialogRows, ShowsTheRowsTheCommandLineAsks) {
  const RowsCase& c = GetParam();
  // CommandLineRows is 0 when no ports argument is given (see the test below), so in the {} case
  // the dialog itself turns 0 into 4 rows.
  ProgrammerApp app(c.arguments);
  WindowFixture fixture;
  ProgrammerDialog& dialog = fixture.Make(app.CommandLineRows());
  EXPECT_EQ(dialog.RowCount(), c.rows);
  EXPECT_EQ(fixture.table.RowCount, c.rows);
  DialogUnits units(dialog.fontMetrics());
  // The expected height is converted from template units through the dialog's font metrics, so the
  // check holds for any font.
  EXPECT_EQ(dialog.height(), units.Y(ClientHeightUnits(c.rows)));
  // Walks every slot, not just the shown ones: rows from c.rows upward must be hidden.
  for (int row = 0; row < kSlotCount; ++row) {
    const bool shown = row < c.rows;
    EXPECT_EQ(!PortBox(dialog, row)->isHidden(), shown) << "row " << row + 1;
    EXPECT_EQ(!StatusText(dialog, row)->isHidden(), shown) << "row " << row + 1;
  }
  // The last row fits, with the template's margin under it.
  EXPECT_LE(StatusText(dialog, c.rows - 1)->geometry().bottom(), dialog.height());
}

// The cases show that the key is case-insensitive and may carry a / or - prefix. 1 gives 4 and 99
// gives 20. Empty or non-numeric values give 4, while "8x" takes its leading 8. Of two ports
// arguments the later wins (6 then 9 gives 9). A value in the next argument is not joined
// ("ports:" then "8" gives 4), and unrelated arguments are skipped.
INSTANTIATE_TEST_SUITE_P(
    CommandLine, DialogRows,
    ::testing::Values(RowsCase{{}, 4}, RowsCase{{"ports:12"}, 12}, RowsCase{{"/ports:12"}, 12},
                      RowsCase{{"-PORTS:12"}, 12}, RowsCase{{"Ports:12"}, 12},
                      RowsCase{{"ports:1"}, 4}, RowsCase{{"ports:99"}, 20},
                      RowsCase{{"ports:20"}, 20}, RowsCase{{"ports:abc"}, 4},
                      RowsCase{{"ports:"}, 4}, RowsCase{{"ports:8x"}, 8},
                      RowsCase{{"ports:6", "ports:9"}, 9}, RowsCase{{"ports:", "8"}, 4},
                      RowsCase{{"--screenshot", "x.png", "ports:7"}, 7}));

// The raw parsed value: 0 without the argument, and the value as given (5) with it, before the
// dialog applies its range.
TEST(ProgrammerApp, CommandLineRowsIsZeroWithoutPortsArgument) {
  EXPECT_EQ(ProgrammerApp({}).CommandLineRows(), 0);
  EXPECT_EQ(ProgrammerApp({"ports:5"}).CommandLineRows(), 5);
}

// 20 rows, so every row's status label and slot is checked.
TEST(ProgrammerDialog, CaptionTextsAndStartingState) {
  WindowFixture fixture;
  ProgrammerDialog& dialog = fixture.Make(20);
  EXPECT_EQ(dialog.windowTitle(),
            QString("Velloquin (brought to you by Orvenda Technologies Inc.)"));
  EXPECT_FALSE(dialog.windowIcon().isNull());
  struct Text {
    int id;
    const char* text;
  };
  // Each control id paired with the caption its button must show; the cast yields null if the
  // control is not a button, hence the ASSERT.
  for (Text t : {Text{1043, "Browse..."}, Text{1048, "Do Pre-Program Verify"},
                 Text{1049, "Reset Baud Rate"}, Text{1050, "Start"}, Text{1046, "Help"}}) {
    auto* button = qobject_cast<QAbstractButton*>(dialog.Control(t.id));
    ASSERT_NE(button, nullptr) << t.id;
    EXPECT_EQ(button->text(), QString(t.text));
  }
  // None of these push buttons is the default button, which the Enter test below depends on.
  for (int id : {1043, 1050, 1046}) {
    EXPECT_FALSE(static_cast<QPushButton*>(dialog.Control(id))->isDefault()) << id;
  }
  EXPECT_FALSE(dialog.IsPreProgramVerifyChecked());
  EXPECT_FALSE(dialog.IsResetBaudRateChecked());
  EXPECT_NE(qobject_cast<QLineEdit*>(dialog.Control(1042)), nullptr);
  EXPECT_NE(qobject_cast<QLabel*>(dialog.Control(1047)), nullptr);
  // All 20 rows start with the same waiting text and their slots in NotStarted.
  for (int row = 0; row < 20; ++row) {
    EXPECT_EQ(StatusText(dialog, row)->text(), QString("Waiting for Thread Start."));
    EXPECT_EQ(fixture.table.Slots[static_cast<size_t>(row)].State, NotStarted);
  }
  // Building the window neither presses Start nor launches any worker.
  EXPECT_EQ(fixture.table.StartPressed, 0);
  EXPECT_EQ(fixture.table.LaunchedCount, 0);
}

TEST(ProgrammerDialog, EveryPortBoxOffersCom1ToCom29AndShowsItsOwn) {
  WindowFixture fixture;
  ProgrammerDialog& dialog = fixture.Make(20);
  for (int row = 0; row < 20; ++row) {
    QComboBox* box = PortBox(dialog, row);
    ASSERT_EQ(box->count(), 29) << "row " << row + 1;
    // Item n reads "COM" and n + 1, e.g. index 0 is "COM1:" and index 28 is "COM29:".
    for (int n = 0; n < 29; ++n) EXPECT_EQ(box->itemText(n), QString("COM%1:").arg(n + 1));
    EXPECT_TRUE(box->isEditable());
    // The selection stays at -1, yet GetPortName returns the row's own name, so that name comes
    // from the edit text, not from the list.
    EXPECT_EQ(box->currentIndex(), -1) << "the list's selection is left unset";
    // Row 0 gives "COM1:", row 19 gives "COM20:".
    EXPECT_EQ(dialog.GetPortName(RowPortControlIds[static_cast<size_t>(row)]),
              "COM" + std::to_string(row + 1) + ":");
  }
}

TEST(ProgrammerDialog, TypedPortNamesReachTheWorkerUnchanged) {
  WindowFixture fixture;
  ProgrammerDialog& dialog = fixture.Make(4);
  // The empty string is included: an empty box yields "", not a default name.
  for (const char* typed : {"rfc2217://10.0.0.9:4001", "/dev/ttyUSB3", "10.0.0.5:9100", ""}) {
    // Zero-based row 2, whose port box is 1006; 1004 is the port box of the row before it.
    PortBox(dialog, 2)->setEditText(QString::fromLatin1(typed));
    EXPECT_EQ(dialog.GetPortName(1006), typed);
    EXPECT_EQ(dialog.GetPortName(1004), "COM2:") << "other rows keep theirs";
  }
  // 1003 is row 1's status label; GetPortName on a control that is not a port box gives "".
  EXPECT_EQ(dialog.GetPortName(1003), "") << "a status id is not a port box";
}

// Rows 16 to 20 use consecutive port ids (1032 upward) and consecutive status ids (1037 upward).
// Their y positions step by 13 units: row 16 at 233, row 17 at 246, row 20 at 233 + 4 × 13 = 285.
TEST(ProgrammerDialog, IrregularIdsOfRows16To20) {
  WindowFixture fixture;
  ProgrammerDialog& dialog = fixture.Make(20);
  DialogUnits units(dialog.fontMetrics());
  struct RowIds {
    int row, port_id, status_id, y_units;
  };
  for (RowIds r : {RowIds{16, 1032, 1037, 233}, RowIds{17, 1033, 1038, 246},
                   RowIds{20, 1036, 1041, 285}}) {
    EXPECT_EQ(dialog.Control(r.port_id), PortBox(dialog, r.row - 1));
    EXPECT_EQ(dialog.Control(r.status_id), StatusText(dialog, r.row - 1));
    EXPECT_EQ(static_cast<QComboBox*>(dialog.Control(r.port_id))->currentText(),
              QString("COM%1:").arg(r.row));
    EXPECT_EQ(dialog.Control(r.status_id)->y(), units.Y(r.y_units));
    // Writing through the irregular id must reach the same label that the row lookup finds.
    dialog.SetStatusText(r.status_id, "row text");
    EXPECT_EQ(StatusText(dialog, r.row - 1)->text(), QString("row text"));
  }
}

TEST(ProgrammerDialog, TabOrderFollowsTheTemplate) {
  WindowFixture fixture;
  ProgrammerDialog& dialog = fixture.Make(20);
  std::vector<int> expected;
  // Expected order: the 20 port boxes, then the six other focusable controls in the listed order.
  for (int row = 0; row < 20; ++row) expected.push_back(RowPortControlIds[static_cast<size_t>(row)]);
  for (int id : {1042, 1043, 1046, 1048, 1049, 1050}) expected.push_back(id);
  std::vector<int> seen;
  // The walk starts at row 1's port box and follows nextInFocusChain.
  QWidget* widget = dialog.Control(1002);
  // The guard of 500 steps ends the loop if the chain never reaches every id. An id matched again
  // on the very next step is recorded only once.
  for (size_t guard = 0; guard < 500 && seen.size() < expected.size(); ++guard) {
    for (int id : expected) {
      if (dialog.Control(id) == widget && (seen.empty() || seen.back() != id)) seen.push_back(id);
    }
    widget = widget->nextInFocusChain();
  }
  EXPECT_EQ(seen, expected);
  // These labels never take focus, so Tab passes over them.
  for (int id : {1003, 1037, 1047}) EXPECT_EQ(dialog.Control(id)->focusPolicy(), Qt::NoFocus);
}

TEST(ProgrammerDialog, EnterNeitherClosesNorStartsAnything) {
  WindowFixture fixture;
  ProgrammerDialog& dialog = fixture.MakeReady(4);
  dialog.show();
  // Return and Enter are each sent to a line edit, a port box, both check boxes and a label.
  for (int id : {1042, 1002, 1048, 1049, 1047}) {
    for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter}) {
      QWidget* target = dialog.Control(id);
      // For a combo box the key goes to its line edit, where Enter on an editable box could
      // otherwise add the text as an item. The count of 29 below checks that it did not.
      if (auto* box = qobject_cast<QComboBox*>(target)) target = box->lineEdit();
      QTest::keyClick(target, key);
      QCoreApplication::processEvents();
    }
  }
  EXPECT_TRUE(dialog.isVisible());
  EXPECT_EQ(fixture.table.StartPressed, 0);
  EXPECT_EQ(PortBox(dialog, 0)->count(), 29) << "Enter adds nothing to the list";
  EXPECT_EQ(dialog.GetPortName(1002), "COM1:");
  EXPECT_TRUE(fixture.dialogs.filters.empty()) << "Browse was not pressed";
  EXPECT_TRUE(fixture.opened.empty()) << "Help was not pressed";
  // On a push button with the focus, Enter presses that button.
  dialog.Control(1050)->setFocus();
  QTest::keyClick(dialog.Control(1050), Qt::Key_Return);
  EXPECT_EQ(fixture.table.StartPressed, 1);
  EXPECT_TRUE(fixture.dialogs.filters.empty());
}

TEST(ProgrammerDialog, StartLaunchesOneRowPerTickOnceEvenWhenPressedTwice) {
  WindowFixture fixture;
  ProgrammerDialog& dialog = fixture.MakeReady(4);
  // The launch timer runs before Start but must launch nothing.
  QTest::qWait(100);
  EXPECT_TRUE(fixture.launched.empty()) << "the timer launches nothing before Start";
  auto* start = static_cast<QPushButton*>(dialog.Control(1050));
  QTest::mouseClick(start, Qt::LeftButton);
  // The second click must not launch again: after another 100 ms wait the list still holds exactly
  // four slots.
  QTest::mouseClick(start, Qt::LeftButton);
  EXPECT_TRUE(QTest::qWaitFor([&] { return fixture.launched.size() == 4; }, 2000));
  QTest::qWait(100);
  ASSERT_EQ(fixture.launched.size(), 4u);
  for (int row = 0; row < 4; ++row) {
    PortSlot& slot = fixture.table.Slots[static_cast<size_t>(row)];
    // Launch order follows the rows. Each launched slot is set to Restarting and given its row's
    // port and status ids.
    EXPECT_EQ(fixture.launched[static_cast<size_t>(row)], &slot);
    EXPECT_EQ(slot.State, Restarting);
    EXPECT_EQ(slot.PortControlId, RowPortControlIds[static_cast<size_t>(row)]);
    EXPECT_EQ(slot.StatusControlId, RowStatusControlIds[static_cast<size_t>(row)]);
  }
  // Slots beyond the four shown rows are never touched.
  for (int row = 4; row < 20; ++row) {
    EXPECT_EQ(fixture.table.Slots[static_cast<size_t>(row)].State, NotStarted);
  }
}

// Start is refused, with a message box that names what is wrong, while the
// station could not program a printer; running without verification starts
// but is said.
TEST(ProgrammerDialog, StartIsRefusedWithoutAnImageOrBootFiles) {
  struct Case {
    const char* what;
    std::string firmware;
    std::string boot_directory;
    const char* says;
  };
  // VELLOQUIN_SOURCE_DIR is supplied by the build; the demo directory holds the firmware,
  // verification and boot files that pass the checks.
  const std::string demo = std::string(VELLOQUIN_SOURCE_DIR) + "/demo/";
  // Each case breaks one start check, and `says` is a substring that the single message box must
  // contain.
  const Case cases[] = {
      {"firmware missing", "/no/such/fw.bot", demo, "/no/such/fw.bot\" does not open"},
      {"no boot directory", demo + "firmware.bot", "/no/such/dir/", "Kernel.sy_"},
      {"saved verification file gone", "", demo, "Verification file \"/no/such/fw.ver\""},
  };
  for (const auto& c : cases) {
    WindowFixture fixture;
    ProgrammerDialog& window = fixture.MakeReady(4, c.boot_directory);
    // An empty firmware keeps MakeReady's image but points the verification label at a file that
    // does not exist.
    if (!c.firmware.empty()) {
      static_cast<QLineEdit*>(window.Control(1042))->setText(QString::fromStdString(c.firmware));
    } else {
      static_cast<QLabel*>(window.Control(1047))->setText(QStringLiteral("/no/such/fw.ver"));
    }
    window.OnStart();
    QTest::qWait(100);
    EXPECT_EQ(fixture.table.StartPressed, 0) << c.what;
    EXPECT_TRUE(fixture.launched.empty()) << c.what;
    // Exactly one message per refusal, and neither the press count nor the launch list moves.
    ASSERT_EQ(fixture.dialogs.messages.size(), 1u) << c.what;
    EXPECT_TRUE(fixture.dialogs.messages[0].text.contains(QString::fromLatin1(c.says)))
        << c.what << ": " << fixture.dialogs.messages[0].text.toStdString();
  }
  // A fresh fixture: NoVerificationMessage in the label means no verification file, so Start
  // proceeds but warns.
  WindowFixture fixture;
  ProgrammerDialog& dialog = fixture.MakeReady(4);
  static_cast<QLabel*>(dialog.Control(1047))->setText(QString::fromLatin1(NoVerificationMessage));
  dialog.OnStart();
  EXPECT_EQ(fixture.table.StartPressed, 1) << "without verification still starts";
  ASSERT_EQ(fixture.dialogs.messages.size(), 1u);
  EXPECT_TRUE(fixture.dialogs.messages[0].text.contains(QStringLiteral("WITHOUT VERIFICATION")));
}

TEST(ProgrammerDialog, CloseBeforeStartEndsAtOnce) {
  WindowFixture fixture;
  ProgrammerDialog& dialog = fixture.Make(4);
  dialog.show();
  QSignalSpy finished(&dialog, &QDialog::finished);
  EXPECT_TRUE(dialog.close());
  EXPECT_FALSE(dialog.isVisible());
  EXPECT_EQ(finished.count(), 1);
  // The virtual clock is still at 0, so the close waited for nothing.
  EXPECT_EQ(fixture.virtual_clock.NowMs(), 0) << "no waiting";
  EXPECT_TRUE(dialog.WorkersStoppedInTime());
}

// Workers that never end: the close asks them to stop, waits its bound (in
// virtual time) and closes the window all the same. Escape takes the same way.
TEST(ProgrammerDialog, EscapeAndCloseBoxStopWorkersWithinTheBound) {
  // Runs the close box and Escape in turn, each with its own fixture.
  for (bool escape : {false, true}) {
    WindowFixture fixture;
    ProgrammerDialog& dialog = fixture.MakeReady(4);
    dialog.show();
    dialog.OnStart();
    // The fixture's launcher records slots without starting threads, so these workers never end.
    ASSERT_TRUE(QTest::qWaitFor([&] { return fixture.launched.size() == 4; }, 2000));
    if (escape) {
      QTest::keyClick(dialog.Control(1042), Qt::Key_Escape);
    } else {
      dialog.close();
    }
    EXPECT_FALSE(dialog.isVisible()) << (escape ? "Escape" : "close box");
    EXPECT_FALSE(dialog.WorkersStoppedInTime());
    // 130 × 30 + 70 × 10 + 130 × 10 = 3900 + 700 + 1300 = 5900 ms of virtual time, the whole
    // bound.
    EXPECT_EQ(fixture.virtual_clock.NowMs(), 130 * 30 + 70 * 10 + 130 * 10);
    for (int row = 0; row < 4; ++row) {
      // The close sets every launched slot to StopRequested even though none answered.
      EXPECT_EQ(fixture.table.Slots[static_cast<size_t>(row)].State, StopRequested);
    }
  }
}

TEST(ProgrammerDialog, RowCuesFollowStateAndText) {
  WindowFixture fixture;
  ProgrammerDialog& dialog = fixture.Make(4);
  PortSlot& slot = fixture.table.Slots[1];
  // Sets row index 1's slot state and its status text (id 1005), refreshes, and returns that row's
  // view.
  auto show = [&](SlotState state, const char* text) {
    slot.State = state;
    dialog.SetStatusText(1005, text);
    dialog.RefreshRows();
    return dialog.RowDecoration(1);
  };
  EXPECT_EQ(show(LookingForPrinter, "Looking for Printer to be connected.").cue, RowCue::kNone);
  ProgrammerDialog::RowView view =
      show(Downloading, "Flash Update In Progress, 41% Data Sent ****");
  EXPECT_EQ(view.cue, RowCue::kWorking);
  // The percentage comes from the "41%" in the status text.
  EXPECT_EQ(view.percent, 41);
  EXPECT_EQ(StatusText(dialog, 1)->text(), QString("Flash Update In Progress, 41% Data Sent ****"))
      << "the row's text stays as the cycle wrote it";
  // A text with no percentage gives -1.
  EXPECT_EQ(show(WaitingForFlash, "Done Sending Data").percent, -1);
  view = show(Done, "*** DONE PROGRAMMING PRINTER ***");
  EXPECT_EQ(view.cue, RowCue::kDone);
  EXPECT_EQ(view.done, 1);
  // This Restarting begins a new printer, so the Failed below is that printer's first outcome.
  show(Restarting, "Printer Disconnected; Restarting...");
  view = show(Failed, "ERROR:  Verify Failed  Press Button on Dongle to Retry");
  EXPECT_EQ(view.cue, RowCue::kError);
  EXPECT_EQ(view.failed, 1);
  view = show(NotInBootMode, "Printer is NOT in Boot Load Mode");
  EXPECT_EQ(view.cue, RowCue::kWaitingForButton);
  // NotInBootMode right after a failure counts no new failure.
  EXPECT_EQ(view.failed, 1) << "still the same printer";
  show(Restarting, "Button Press Detected; Retrying...");
  view = show(Failed, "ERROR: again");
  EXPECT_EQ(view.done, 1);
  // A Failed reached through "Button Press Detected; Retrying" is a retry of the same printer and
  // adds nothing: done stays 1 and failed stays 1.
  EXPECT_EQ(view.failed, 1) << "a retry is another attempt of the same printer";
  EXPECT_EQ(view.outcomes,
            "programmed 1, already-current 0, failed 1, not-in-boot-mode 0, aborted 0, vanished 0");
  EXPECT_EQ(dialog.RowDecoration(0).done, 0) << "other rows count their own";
}

TEST(ProgrammerDialog, AStalledRowGetsItsOwnCueAndSaysSince) {
  WindowFixture fixture;
  ProgrammerDialog& dialog = fixture.Make(4);
  fixture.table.Slots[0].State = WaitingForFlash;
  dialog.SetStatusText(1003, "Done Sending Data to Printer");
  dialog.RefreshRows();
  EXPECT_EQ(dialog.RowDecoration(0).cue, RowCue::kWorking);
  // Six minutes of virtual time in WaitingForFlash with no change turns the cue from working to
  // stalled.
  fixture.virtual_clock.Advance(6 * 60 * 1000);
  dialog.RefreshRows();
  EXPECT_EQ(dialog.RowDecoration(0).cue, RowCue::kStalled);
  EXPECT_TRUE(CueColour(RowCue::kStalled).isValid());
  EXPECT_NE(CueColour(RowCue::kStalled), CueColour(RowCue::kWorking));
  EXPECT_TRUE(StatusText(dialog, 0)->toolTip().startsWith(QStringLiteral("Stalled")));
  EXPECT_EQ(StatusText(dialog, 0)->text(), QString("Done Sending Data to Printer"))
      << "the text stays";
  // Any state change clears the stall: the cue returns to working and the tooltip empties.
  fixture.table.Slots[0].State = VerifyingAfterProgram;
  dialog.RefreshRows();
  EXPECT_EQ(dialog.RowDecoration(0).cue, RowCue::kWorking);
  EXPECT_TRUE(StatusText(dialog, 0)->toolTip().isEmpty());
}

TEST(ProgrammerDialog, ClosingAsksFirstWhilePrintersAreBeingProgrammed) {
  WindowFixture fixture;
  ProgrammerDialog& dialog = fixture.Make(4);
  dialog.show();
  fixture.table.Slots[2].State = Downloading;
  // The first question is answered No; with the queue empty, later ones would be answered Yes.
  fixture.dialogs.ask_answers = {false};
  EXPECT_FALSE(dialog.close()) << "No keeps the window";
  EXPECT_TRUE(dialog.isVisible());
  ASSERT_EQ(fixture.dialogs.questions.size(), 1u);
  // Slot index 2 is reported as "Row 3" with its port name.
  EXPECT_TRUE(fixture.dialogs.questions[0].startsWith(QStringLiteral("Row 3 (COM3:) is")))
      << fixture.dialogs.questions[0].toStdString();
  EXPECT_TRUE(fixture.dialogs.questions[0].contains(QStringLiteral("without a program")));
  // LookingForPrinter puts nothing at risk, so close goes ahead without asking.
  fixture.table.Slots[2].State = LookingForPrinter;
  EXPECT_TRUE(dialog.close()) << "nothing at risk: no question";
  EXPECT_EQ(fixture.dialogs.questions.size(), 1u);
}

}  // namespace
}  // namespace velloquin

namespace velloquin {
namespace {

// Row 2's fixture loses 10 of its 25 printers, the others none: the port
// health rule marks row 2's counts, and only those.
TEST(ProgrammerDialog, AFlaggedPortIsMarkedOnItsRow) {
  WindowFixture fixture;
  ProgrammerDialog& dialog = fixture.Make(4);
  auto show = [&](int row, SlotState state, const char* text) {
    fixture.table.Slots[static_cast<size_t>(row)].State = state;
    dialog.SetStatusText(RowStatusControlIds[static_cast<size_t>(row)], text);
  };
  // Each row runs 25 cycles. For row index 1, n % 5 < 2 holds for n = 0, 1, 5, 6, … 20, 21, which
  // gives 10 aborted and 15 done.
  for (int row = 0; row < 4; ++row) {
    for (int n = 0; n < 25; ++n) {
      show(row, Downloading, "Flash Update In Progress, 41% Data Sent ****");
      if (row == 1 && n % 5 < 2) {
        show(row, Failed,
             "ERROR: Printer Disconnected; Flash Update ABORTED. Press Button on Dongle to Retry");
        show(row, Restarting, "Button Press Detected; Restarting...");
      } else {
        show(row, Done, "*** DONE PROGRAMMING PRINTER ***");
        show(row, Restarting, "Printer Disconnected; Restarting...");
      }
    }
  }
  // RowsRefresh is called only once, after all texts are set, so the counts must be gathered as
  // each SetStatusText arrives.
  dialog.RefreshRows();
  for (int row = 0; row < 4; ++row) {
    EXPECT_EQ(dialog.RowDecoration(row).flagged, row == 1) << row;
  }
  EXPECT_EQ(dialog.RowDecoration(1).failed, 10);
  QList<QLabel*> counts = dialog.findChildren<QLabel*>();
  bool marked = false;
  for (QLabel* label : counts) {
    // Row index 1's count label: a tick with 15, a cross with 10, and a warning sign.
    if (label->text() == QStringLiteral("\u2714 15  \u2716 10 \u26a0")) {
      marked = true;
      EXPECT_TRUE(label->toolTip().contains("Wilson")) << label->toolTip().toStdString();
    }
    // A row with 25 done and none failed must never carry the warning sign.
    EXPECT_FALSE(label->text() == QStringLiteral("\u2714 25  \u2716 0 \u26a0"));
  }
  EXPECT_TRUE(marked);
}

}  // namespace
}  // namespace velloquin
