// The production record beyond the transfer: the run's identity in every
// line, a reader of the first record shape still reading its fields with the
// same meaning, the options' PORT=VALUE items, and the --summary files.
#include <gtest/gtest.h>

#include <chrono>

#include "cli/batch/device_record.h"
#include "cli/batch/run_identity.h"
#include "cli/batch/run_summary.h"
#include "cli/views/events.h"

namespace t42rm::cli {
namespace {

using events::Json;

UnitTimes Times(int endMs, int tookMs) {
  using namespace std::chrono;
  const sys_time<milliseconds> end = sys_days{year{2026} / 12 / 12} + hours{21} + minutes{30} +
                                     seconds{5} + milliseconds{endMs};
  return {end - milliseconds{tookMs}, end};
}

DeviceState DoneDevice() {
  DeviceState d;
  d.port = "/dev/ttyUSB0";
  d.phase = DevicePhase::kDone;
  d.exitStatus = 0;
  d.seconds = 234.104;
  d.dataBlocks = 5;
  d.blankBlocks = 188;
  d.repeats = 1;
  d.imageCrc = "bf1a5c5c";
  return d;
}

const ImageIdentity kImage{"fw.qlb", "/srv/images/fw.qlb", 1703936, 0x6e0c5d2a, kModeFirmware,
                           std::string(64, 'a')};
const PortIdentity kPort{"/dev/serial/by-id/usb-FTDI_FT232R_A1-if00-port0", "A1"};

TEST(RunRecord, EveryLineNamesTheRunTheSlotAndTheUnit) {
  RunIdentity run;
  run.toolVersion = "1.1.0.1";
  run.host = "bench-pc";
  run.stationId = "line3";
  run.operatorName = "Ann";
  run.runId = "20261212T212931Z-0badcafe";
  run.serials = {{kPort.byIdPath, "SN-0001"}};  // by the slot's by-id name
  DeviceState labelled = DoneDevice();
  labelled.label = "left";  // --slot-label, as the runner found it for the port
  const Json o = Json::parse(DeviceRecordLine(labelled, kImage, kPort, run, Times(104, 234104)));
  EXPECT_EQ(o["schema"], events::kRecordSchema);
  EXPECT_EQ(o["start"], "2026-12-12T21:26:11.000Z");
  EXPECT_EQ(o["end"], "2026-12-12T21:30:05.104Z");
  EXPECT_EQ(o["time"], "2026-12-12T21:30:05Z");
  EXPECT_EQ(o["tool_version"], "1.1.0.1");
  EXPECT_EQ(o["host"], "bench-pc");
  EXPECT_EQ(o["station_id"], "line3");
  EXPECT_EQ(o["operator"], "Ann");
  EXPECT_EQ(o["run_id"], run.runId);
  EXPECT_EQ(o["slot_label"], "left");
  EXPECT_EQ(o["unit_serial"], "SN-0001");
  EXPECT_EQ(o["image_sha256"], std::string(64, 'a'));
  EXPECT_EQ(o["image_file_crc"], "6e0c5d2a");
  EXPECT_EQ(o["streamed_crc"], "bf1a5c5c");
  // Another slot: no label, no serial, still the run's.
  DeviceState other = DoneDevice();
  other.port = "/dev/ttyUSB1";
  const Json p = Json::parse(DeviceRecordLine(other, kImage, {}, run, Times(0, 1)));
  EXPECT_EQ(p["slot_label"], "");
  EXPECT_EQ(p["unit_serial"], "");
  EXPECT_EQ(p["run_id"], run.runId);
}

// A line of the first record shape, as the tool wrote it before the schema
// field (the README's example). A reader written for it finds each of its
// fields in today's line for the same unit, of the same type and meaning.
TEST(RunRecord, AnOldReadersFieldsKeepTheirMeaning) {
  const Json old = Json::parse(
      R"({"event":"device","time":"2026-12-12T21:30:05Z","port":"/dev/ttyUSB0",)"
      R"("by_id":"/dev/serial/by-id/usb-FTDI_FT232R_A1-if00-port0","adapter_serial":"A1",)"
      R"("image":"fw.qlb","image_path":"/srv/images/fw.qlb","image_size":1703936,)"
      R"("image_file_crc":"6e0c5d2a","mode":"firmware","result":"done","exit":0,"message":"",)"
      R"("seconds":234.104,"data_blocks":5,"blank_blocks":188,"repeats":1,)"
      R"("streamed_crc":"bf1a5c5c"})");
  const Json now = Json::parse(DeviceRecordLine(DoneDevice(), kImage, kPort, {}, Times(104, 1)));
  for (const auto& [key, value] : old.items()) {
    SCOPED_TRACE(key);
    ASSERT_TRUE(now.contains(key));
    EXPECT_EQ(now[key].type(), value.type());
    EXPECT_EQ(now[key], value);
  }
  // And the reader's rule for a unit never sent the CRC still holds.
  DeviceState failed = DoneDevice();
  failed.phase = DevicePhase::kFailed;
  failed.exitStatus = 4;
  EXPECT_FALSE(Json::parse(DeviceRecordLine(failed, kImage, kPort, {}, Times(0, 1)))
                   .contains("streamed_crc"));
  // An old line still reads as a record (version 1: no schema field).
  const auto back = events::ParseLine(old.dump());
  ASSERT_TRUE(back);
  EXPECT_EQ(std::get<events::Device>(back->event).imageFileCrc, "6e0c5d2a");
}

TEST(RunRecord, PortValuesAreCheckedWhenGiven) {
  std::string error;
  const auto ok = ParsePortValues({"/dev/ttyUSB0=left", "COM3=slot 2=b", "/dev/x=a,\"b\""},
                                  "--slot-label", error);
  ASSERT_TRUE(ok) << error;
  EXPECT_EQ(ok->at("/dev/ttyUSB0"), "left");
  EXPECT_EQ(ok->at("COM3"), "slot 2=b");
  EXPECT_EQ(ok->at("/dev/x"), "a,\"b\"");
  const std::vector<std::string> bad[] = {
      {"/dev/ttyUSB0"}, {"=left"}, {"/dev/ttyUSB0="}, {"A=1", "A=2"}};
  for (const auto& items : bad) {
    error.clear();
    EXPECT_FALSE(ParsePortValues(items, "--serial", error)) << items[0];
    EXPECT_NE(error.find("--serial"), std::string::npos) << error;
  }
  EXPECT_EQ(ValueForPort({{"/dev/by-id/x", "v"}}, "/dev/ttyUSB0", "/dev/by-id/x"), "v");
  EXPECT_EQ(ValueForPort({{"/dev/ttyUSB0", "p"}, {"/dev/by-id/x", "v"}}, "/dev/ttyUSB0",
                         "/dev/by-id/x"),
            "p");
  EXPECT_EQ(ValueForPort({}, "/dev/ttyUSB0", ""), "");
}

TEST(RunRecord, RunIdAndTimesAreUtc) {
  const auto t = Times(7, 0).end;
  EXPECT_EQ(UtcTime(t, true), "2026-12-12T21:30:05.007Z");
  EXPECT_EQ(UtcTime(t, false), "2026-12-12T21:30:05Z");
  const std::string id = NewRunId(t);
  ASSERT_EQ(id.size(), 25u) << id;
  EXPECT_EQ(id.substr(0, 17), "20261212T213005Z-");
  EXPECT_NE(NewRunId(t), NewRunId(t));  // 32 random bits: equal once in 4 billion
}

TEST(RunSummary, CsvFieldsAreQuotedAsSpreadsheetsReadThem) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain", "plain"},
      {"", ""},
      {"a,b", "\"a,b\""},
      {"say \"hi\"", "\"say \"\"hi\"\"\""},
      {"two\nlines", "\"two\nlines\""},
      {"cr\r", "\"cr\r\""},
      {"\"", "\"\"\"\""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(CsvField(in), out) << in;
  EXPECT_EQ(SummaryJsonPath("shift.csv"), "shift.json");
  EXPECT_EQ(SummaryJsonPath("/srv/line3/units"), "/srv/line3/units.json");
  EXPECT_EQ(SummaryJsonPath(".csv"), ".csv.json");
}

TEST(RunSummary, OneRowPerUnitInTheRecordsColumns) {
  RunIdentity run;
  run.operatorName = "Ann, \"QA\"";
  DeviceState failed = DoneDevice();
  failed.port = "/dev/ttyUSB1";
  failed.phase = DevicePhase::kFailed;
  failed.exitStatus = 4;
  failed.message = "no answer,\nafter block 2";
  const std::vector<events::Device> records = {
      DeviceRecord(DoneDevice(), kImage, kPort, run, Times(0, 1)),
      DeviceRecord(failed, kImage, {}, run, Times(0, 1))};
  const std::string csv = SummaryCsv(records);
  const std::string header = csv.substr(0, csv.find("\r\n"));
  EXPECT_EQ(header.substr(0, 26), "schema,time,port,by_id,ada");
  EXPECT_NE(header.find(",streamed_crc,start,end,"), std::string::npos) << header;
  EXPECT_NE(csv.find(",\"Ann, \"\"QA\"\"\","), std::string::npos) << csv;
  EXPECT_NE(csv.find(",\"no answer,\nafter block 2\","), std::string::npos) << csv;
  // The failed unit's streamed_crc cell is empty, its row as wide as the header.
  const size_t row = csv.find("/dev/ttyUSB1");
  EXPECT_NE(csv.find(",188,1,,2026-12-12T21:30:04.999Z,", row), std::string::npos) << csv;
  // The JSON is the same records, in order.
  const Json all = Json::parse(SummaryJson(records));
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].dump(), events::Line(records[0]));
  EXPECT_EQ(all[1]["message"], failed.message);
}

}  // namespace
}  // namespace t42rm::cli
