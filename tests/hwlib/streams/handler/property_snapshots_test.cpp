// Property snapshots over the fake camera: what a read fills, the order and the checks of a write,
// and rows that do not apply to the camera's generation.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/hwlib/base/log_capture.h"
#include "tests/hwlib/streams/handler/property_fixture.h"

namespace streamtest {
namespace {

// Every supported control of the table offered, with distinct values.
void OfferAllControls(FakeProperties& p) {
  // Adds the controls with special ranges and auto modes first; the ids listed below do not repeat
  // them.
  OfferControls(p);
  int n = 0;
  // Values count up from 20 in list order, so id 3 gets 20 and id 5013 gets 30. As they all
  // differ, a value written to the wrong id shows up in the expected writes.
  for (int id : {3, 4, 5, 6, 8, 9, 10, 5005, 5007, 5009, 5013})
    p.properties[id] = {{0, 100}, 1, 10, false, static_cast<float>(20 + n++), false};
  // The lens intrinsics: fixed descriptions, values, never written.
  for (int id : {207, 208, 213, 214, 215, 216, 217, 218, 221, 222, 223,
                 224, 225, 226, 230, 231, 232, 233, 234, 235, 236, 237})
    p.properties[id] = {{1, 1}, 0, 1, false, 1, false};
}

// A handler with every control offered and its cache already filled. Tests that need a description
// to fail cannot use it, because changes to the fake's descriptions after Init come too late for
// the cached rows.
class Snapshots : public ::testing::Test {
 protected:
  // The generation is a parameter so that a derived fixture can choose another one. The controls
  // are offered before Init, otherwise the added rows would be missing from the cache.
  explicit Snapshots(TZANTOGeneration generation = Generation_1_5) : h(generation) {
    OfferAllControls(h.host.hal->props);
    h.Init();
  }
  PropertyHandler h;
};

TEST_F(Snapshots, ReadFillsDescriptionsValuesAndAutoFlags) {
  AllProperties all;
  ASSERT_EQ(zantoSuccess, h.fsm.ReadAllProperties(all));
  // One opening of all parts serves the whole snapshot, instead of one per property.
  EXPECT_EQ((std::vector<std::string>{"InitCamera all", "CloseCamera 1 0", "CloseCamera 0 0"}),
            h.host.hal->Take());
  const PropertyInfoStruct& exposure = all.properties[0];
  EXPECT_EQ(-13, exposure.range.min);
  EXPECT_EQ(-6, exposure.value);
  EXPECT_TRUE(exposure.isAutoCapable);
  EXPECT_FALSE(exposure.isAuto);
  EXPECT_TRUE(all.properties[6].isAuto);  // white balance
  EXPECT_EQ(16, all.properties[45].value);
  EXPECT_EQ(20, all.properties[2].value);
  // Reading leaves isValid false in every row, so it cannot be used to tell whether a row was
  // filled.
  for (const PropertyInfoStruct& row : all.properties) EXPECT_FALSE(row.isValid);
}

TEST_F(Snapshots, WriteChecksEveryRangeThenWritesExposureAndPowerLineFirst) {
  AllProperties all;
  ASSERT_EQ(zantoSuccess, h.fsm.ReadAllProperties(all));
  // Both records are emptied, so that the expectations below hold the writes and camera calls of
  // WriteAllProperties alone.
  h.host.hal->props.TakeWrites();
  h.host.hal->Take();
  ASSERT_EQ(zantoSuccess, h.fsm.WriteAllProperties(all));
  // Ids 1 and 11 come first and the remaining rows follow in table order. A row with an auto mode
  // has its flag written before its value: exposure gives "SetAuto 1 0" and then "Set 1 -6". Rows
  // without one get only their value.
  EXPECT_EQ((std::vector<std::string>{"InitCamera all", "CloseCamera 1 0", "CloseCamera 0 0"}),
            h.host.hal->Take());
  // White balance is in auto mode: switched to auto, its value not written. Intrinsics never.
  EXPECT_EQ((std::vector<std::string>{"SetAuto 1 0", "Set 1 -6", "Set 11 1", "Set 2 0", "Set 3 20",
                                      "Set 4 21", "Set 5 22", "Set 6 23", "SetAuto 7 1", "Set 8 24",
                                      "Set 9 25", "Set 10 26", "Set 238 0", "Set 5004 16",
                                      "Set 5005 27", "Set 5007 28", "Set 5009 29", "Set 5013 30"}),
            h.host.hal->props.TakeWrites());
}

TEST_F(Snapshots, ReadChangeWriteBackRestores) {
  AllProperties saved;
  ASSERT_EQ(zantoSuccess, h.fsm.ReadAllProperties(saved));
  // The three changes cover a plain value, manual to auto and auto to manual, so the write back
  // has to restore flags as well as values.
  ASSERT_EQ(zantoSuccess, h.fsm.SetProperty(ZANTO_PROPERTY_COLOR_BRIGHTNESS, 40));
  ASSERT_EQ(zantoSuccess, h.fsm.SetPropertyAuto(ZANTO_PROPERTY_COLOR_EXPOSURE, true, -6));
  ASSERT_EQ(zantoSuccess, h.fsm.SetPropertyAuto(ZANTO_PROPERTY_COLOR_WHITE_BALANCE, false, 3000));
  ASSERT_EQ(zantoSuccess, h.fsm.WriteAllProperties(saved));
  AllProperties now;
  ASSERT_EQ(zantoSuccess, h.fsm.ReadAllProperties(now));
  for (int i = 0; i < kAllPropertiesRows; ++i) {
    EXPECT_EQ(saved.properties[i].isAuto, now.properties[i].isAuto) << i;
    // In auto mode the camera chooses the value.
    if (!saved.properties[i].isAuto) {
      EXPECT_EQ(saved.properties[i].value, now.properties[i].value) << i;
    }
  }
}

TEST_F(Snapshots, ADefaultSnapshotIsRefusedBeforeAnythingIsWritten) {
  h.host.hal->props.TakeWrites();
  // An unread snapshot holds -10000 as its values, which lies outside the offered ranges. All
  // ranges are checked before the first write, so nothing reaches the camera.
  EXPECT_EQ(zantoValueOutOfRange, h.fsm.WriteAllProperties(AllProperties{}));
  EXPECT_TRUE(h.host.hal->props.TakeWrites().empty());
  EXPECT_FALSE(h.host.IsInUse(CamType_Both));
}

TEST_F(Snapshots, AnExposureInAutoModeIsSwitchedToAutoWithoutItsValue) {
  AllProperties all;
  ASSERT_EQ(zantoSuccess, h.fsm.ReadAllProperties(all));
  all.properties[0].isAuto = true;
  // The value -7 is within -13 to -1 and differs from the current -6, so if it were written it
  // would be visible.
  all.properties[0].value = -7;
  h.host.hal->props.TakeWrites();
  ASSERT_EQ(zantoSuccess, h.fsm.WriteAllProperties(all));
  const std::vector<std::string> writes = h.host.hal->props.TakeWrites();
  // Stops the test before the indexing below if fewer writes were made.
  ASSERT_GE(writes.size(), 2u);
  EXPECT_EQ("SetAuto 1 1", writes[0]);
  EXPECT_EQ("Set 11 1", writes[1]);
}

TEST_F(Snapshots, TheFirstFailedWriteEndsIt) {
  AllProperties all;
  ASSERT_EQ(zantoSuccess, h.fsm.ReadAllProperties(all));
  // Hue is the row right after id 5, so the last recorded write shows where the sequence stopped.
  // The earlier writes are not undone.
  h.host.hal->props[ZANTO_PROPERTY_COLOR_HUE].setResult = zantoFailure;
  h.host.hal->props.TakeWrites();
  EXPECT_EQ(zantoFailure, h.fsm.WriteAllProperties(all));
  const std::vector<std::string> writes = h.host.hal->props.TakeWrites();
  EXPECT_EQ("Set 5 22", writes.back());  // rows before it stay written
}

TEST_F(Snapshots, ACameraThatCannotBeOpenedLeavesTheSnapshotUntouched) {
  h.host.hal->initAllResult = zantoDeviceNotConnected;
  AllProperties all;
  LogCapture log;
  EXPECT_EQ(zantoDeviceNotConnected, h.fsm.ReadAllProperties(all));
  EXPECT_TRUE(log.Has("WARN", "Observed failure of type zantoDeviceNotConnected"));
  // -10000 is the value of a default snapshot, which shows that the failed read filled nothing in.
  EXPECT_EQ(-10000.0f, all.properties[0].value);
  EXPECT_EQ(zantoDeviceNotConnected, h.fsm.WriteAllProperties(all));
  // A failed opening is not followed by any closing call.
  EXPECT_EQ((std::vector<std::string>{"InitCamera all", "InitCamera all"}), h.host.hal->Take());
}

TEST_F(Snapshots, AMissingPartFailsAWriteButNotARead) {
  // The host's record and the camera's status agree that colour is missing. Reading accepts this,
  // while writing returns the status.
  h.host.colorConnected = false;
  h.host.hal->initAllResult = zantoColorDeviceNotConnected;
  AllProperties all;
  EXPECT_EQ(zantoSuccess, h.fsm.ReadAllProperties(all));
  EXPECT_EQ(zantoColorDeviceNotConnected, h.fsm.WriteAllProperties(all));
}

TEST(SnapshotRead, ADescriptionThatCannotBeGivenFailsItButValuesAreStillRead) {
  PropertyHandler h;
  OfferAllControls(h.host.hal->props);
  // Set before Init, so the row is not cached and the read has to ask the camera, which refuses
  // again.
  h.host.hal->props[ZANTO_PROPERTY_COLOR_CONTRAST].infoResult = zantoItemUnAvailable;
  h.Init();
  AllProperties all;
  EXPECT_EQ(zantoItemUnAvailable, h.fsm.ReadAllProperties(all));
  // Row 45 comes after the failed row 3 and still has its value: descriptions and values are read
  // in separate passes, and a failure in the first does not prevent the second.
  EXPECT_EQ(16, all.properties[45].value);
  EXPECT_EQ(-64, all.properties[1].range.min);  // the rows before it are described
  EXPECT_EQ(0, all.properties[3].range.max);    // the rows after it stay as they were
}

// Runs the same setup for a generation 1.0 camera.
class SnapshotsGeneration10 : public Snapshots {
 protected:
  SnapshotsGeneration10() : Snapshots(Generation_1_0) {}
};

TEST_F(SnapshotsGeneration10, TheExposurePriorityRowIsSkipped) {
  FakeProperty& priority = h.host.hal->props[ZANTO_PROPERTY_COLOR_EXPOSURE_PRIORITY];
  // Init has already run, so the description is cached and the failure first appears when the
  // value is read.
  priority.infoResult = priority.queryResult = priority.setResult = zantoNotImplemented;
  AllProperties all;
  EXPECT_EQ(zantoSuccess, h.fsm.ReadAllProperties(all));
  h.host.hal->props.TakeWrites();
  // The value 1 is allowed by the range 0 to 1, so its absence from the writes is not due to a
  // range check.
  all.properties[11].value = 1;
  ASSERT_EQ(zantoSuccess, h.fsm.WriteAllProperties(all));
  for (const std::string& w : h.host.hal->props.TakeWrites()) EXPECT_NE("Set 238 1", w);
}

TEST_F(Snapshots, TheSameFailureOnGeneration15EndsTheRead) {
  FakeProperty& priority = h.host.hal->props[ZANTO_PROPERTY_COLOR_EXPOSURE_PRIORITY];
  // Only the generation differs from the case above: on 1.5 the row applies, so its failure is
  // returned and the reading of values stops at row 11.
  priority.queryResult = zantoNotImplemented;
  AllProperties all;
  EXPECT_EQ(zantoNotImplemented, h.fsm.ReadAllProperties(all));
  EXPECT_EQ(-10000.0f, all.properties[12].value);  // the rows after it are not read
}

TEST_F(Snapshots, ASnapshotOfTheOtherGenerationAppliesOnlyItsOwnRows) {
  AllProperties all;
  ASSERT_EQ(zantoSuccess, h.fsm.ReadAllProperties(all));
  // Rows the snapshot marks as not for generation 1.5 are neither checked nor written.
  all.properties[1].isForGeneration1_5 = false;   // brightness
  all.properties[1].value = 1000;                 // out of range, but not this camera's row
  all.properties[45].isForGeneration1_5 = false;  // laser power
  h.host.hal->props.TakeWrites();
  ASSERT_EQ(zantoSuccess, h.fsm.WriteAllProperties(all));
  for (const std::string& w : h.host.hal->props.TakeWrites()) {
    // rfind with position 0 tests for a prefix. The space after the id matters, since "Set 2"
    // alone would also match the write to id 238.
    EXPECT_NE(0u, w.rfind("Set 2 ", 0)) << w;
    EXPECT_NE(0u, w.rfind("Set 5004 ", 0)) << w;
  }
}

}  // namespace
}  // namespace streamtest
