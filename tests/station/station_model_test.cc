#include "station/station_model.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "cycle/row_controls.h"

namespace velloquin {
namespace {

TEST(StationModel, ServesTheControlsToWorkers) {
  SlotTable table;
  VirtualClock clock;
  StationModel model(&table, &clock);
  model.SetFirmwarePath("/fw/a.bot");
  model.SetVerifyFileText(NoVerificationMessage);
  model.SetPreProgramVerify(true);
  EXPECT_EQ(model.GetPortName(RowPortControlIds[19]), "COM20:");
  EXPECT_EQ(model.GetPortName(1), "");
  EXPECT_EQ(model.GetFirmwarePath(), "/fw/a.bot");
  EXPECT_EQ(model.GetVerifyFileText(), NoVerificationMessage);
  EXPECT_TRUE(model.IsPreProgramVerifyChecked());
  EXPECT_FALSE(model.IsResetBaudRateChecked());
}

TEST(StationModel, ResetBaudRateForOneRowOnly) {
  SlotTable table;
  VirtualClock clock;
  StationModel model(&table, &clock);
  model.SetResetBaudRateForRow(2, true);
  bool row2 = false, row1 = true;
  std::thread a([&] {
    model.SetStatusText(RowStatusControlIds[2], "Waiting for Start....");
    row2 = model.IsResetBaudRateChecked();
  });
  std::thread b([&] {
    model.GetPortName(RowPortControlIds[1]);
    row1 = model.IsResetBaudRateChecked();
  });
  a.join();
  b.join();
  EXPECT_TRUE(row2);
  EXPECT_FALSE(row1);
  EXPECT_FALSE(model.IsResetBaudRateChecked()) << "a thread that is no worker sees the box";
}

TEST(StationModel, ProgressFromTheStatusText) {
  EXPECT_EQ(ProgressPercent("Flash Update In Progress, 41% Data Sent ****"), 41);
  EXPECT_EQ(ProgressPercent("Flash Update DONE. "), -1);
}

}  // namespace
}  // namespace velloquin
