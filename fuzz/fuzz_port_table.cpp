// Fuzzes the port table with arbitrary (device path, port name) pairs as the
// system might list them. The input is split at 0x00 bytes into fields taken
// two by two; a field that starts with 0x01 asks for another discovery run
// from inside the error box (the box keeps events flowing), which must run
// after the current one and never nested inside it.
//
// Checked after every run: at most SERIAL_PORT_ROWS rows; every row's port
// name passes IsValidPortName and every listed pair with a valid name up to
// the limit is a row, in order; the device's port is the first row whose
// device name contains "ttyACM"; no device closes the link; one error box per
// refused name; the list shows "device(port)" for each row. IsValidPortName
// is also compared with an independent reading of its rule.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "serial/port_discovery.h"
#include "support/recording_log.h"

namespace {

using namespace kyt;

[[noreturn]] void Fail(const char* what, std::string_view detail = {}) {
  std::fprintf(stderr, "fuzz_port_table: %s '%.*s'\n", what, static_cast<int>(detail.size()),
               detail.data());
  std::abort();
}

void Check(bool ok, const char* what, std::string_view detail = {}) {
  if (!ok) Fail(what, detail);
}

// The rule, read independently: "/dev/" followed by one or more non-empty
// parts separated by single '/', none of them "." or "..", and no NUL.
bool ModelValidPortName(std::string_view name) {
  if (name.size() <= 5 || name.compare(0, 5, "/dev/") != 0) return false;
  std::vector<std::string_view> parts;
  std::size_t start = 5;
  for (std::size_t i = 5; i <= name.size(); ++i) {
    if (i == name.size() || name[i] == '/') {
      parts.push_back(name.substr(start, i - start));
      start = i + 1;
    } else if (name[i] == '\0') {
      return false;
    }
  }
  for (std::string_view p : parts) {
    if (p.empty() || p == "." || p == "..") return false;
  }
  return true;
}

class ScriptedSource final : public PortSource {
 public:
  std::vector<PortPair> ListPorts() override {
    ++calls;
    return pairs;
  }
  std::vector<PortPair> pairs;
  int calls = 0;
};

class View final : public PortListView {
 public:
  void SetPortEntries(const std::vector<std::string>& e) override { entries = e; }
  void SelectPort(int index) override { selected = index; }
  void ShowErrorBox(std::string_view text, std::string_view caption) override {
    Check(text == "串口信息错误" && caption == "tips", "error box text", text);
    ++boxes;
    if (rerunFromBox && discovery != nullptr) {
      rerunFromBox = false;
      const uint64_t runsBefore = discovery->runs();
      discovery->EnumerateSerialPorts();
      Check(discovery->runs() == runsBefore, "a run nested inside another");
      ++rerunsAsked;
    }
  }
  std::vector<std::string> entries;
  int selected = -2;
  int boxes = 0;
  bool rerunFromBox = false;
  int rerunsAsked = 0;
  PortDiscovery* discovery = nullptr;
};

class Link final : public SerialLink {
 public:
  bool Open(const std::string&, std::string*) override { return open = true; }
  void Close() override { open = false; }
  [[nodiscard]] bool IsOpen() const override { return open; }
  bool Write(std::span<const uint8_t>) override { return open; }
  bool open = true;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  std::vector<std::string> fields(1);
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      fields.emplace_back();
    } else {
      fields.back().push_back(static_cast<char>(data[i]));
    }
  }

  ScriptedSource source;
  bool rerun = false;
  for (std::size_t i = 0; i + 1 < fields.size(); i += 2) {
    std::string path = fields[i];
    if (!path.empty() && path[0] == '\x01') {
      rerun = true;
      path.erase(0, 1);
    }
    source.pairs.push_back({path, fields[i + 1]});
  }
  // Also repeat the list past the row limit when it is long enough to matter.
  if (size > 0 && (data[0] & 0x80) && !source.pairs.empty()) {
    const std::vector<PortPair> once = source.pairs;
    while (source.pairs.size() <= SERIAL_PORT_ROWS) {
      source.pairs.insert(source.pairs.end(), once.begin(), once.end());
    }
  }

  test::LogFixture logs;
  View view;
  Link link;
  PortDiscovery discovery(source, view, logs.log, link);
  view.discovery = &discovery;
  view.rerunFromBox = rerun;
  discovery.EnumerateSerialPorts();

  // Every listing was used: once, plus once more when a rerun was asked for.
  Check(source.calls == 1 + view.rerunsAsked, "wrong number of runs");
  Check(discovery.runs() == static_cast<uint64_t>(source.calls), "run count disagrees");

  std::vector<SerialPortEntry> want;
  int refused = 0;
  for (const PortPair& p : source.pairs) {
    const bool valid = IsValidPortName(p.portName);
    Check(valid == ModelValidPortName(p.portName), "IsValidPortName disagrees with its rule", p.portName);
    if (!valid) {
      ++refused;
      continue;
    }
    if (want.size() < SERIAL_PORT_ROWS) want.push_back({p.portName, DeviceNameOf(p.deviceName)});
  }
  Check(view.boxes == refused * source.calls, "one error box per refused name and run");

  const SerialPortTable& t = discovery.table();
  Check(t.rows.size() <= SERIAL_PORT_ROWS, "more rows than SERIAL_PORT_ROWS");
  Check(t.rows.size() == want.size(), "rows missing or extra");
  for (std::size_t i = 0; i < want.size(); ++i) {
    Check(t.rows[i].portName == want[i].portName && t.rows[i].deviceName == want[i].deviceName,
          "row differs", t.rows[i].portName);
    Check(IsValidPortName(t.rows[i].portName), "row with an invalid port name", t.rows[i].portName);
    Check(t.rows[i].deviceName.find('/') == std::string::npos, "device name with a '/'");
    Check(view.entries.size() == want.size() &&
              view.entries[i] == want[i].deviceName + "(" + want[i].portName + ")",
          "list entry differs");
  }

  std::size_t first = want.size();
  for (std::size_t i = 0; i < want.size(); ++i) {
    if (want[i].deviceName.find("ttyACM") != std::string::npos) {
      first = i;
      break;
    }
  }
  if (first < want.size()) {
    Check(t.deviceFound && t.deviceIndex == first, "device port not the first ttyACM row");
    Check(discovery.DevicePortName() == want[first].portName, "device port name differs");
    Check(view.selected == static_cast<int>(first), "device port not selected");
    Check(link.open, "link closed although the device is present");
    Check(logs.sink.rows.back().substr(15) == "找到KYT串口设备", "found line");
  } else {
    Check(!t.deviceFound && !discovery.DevicePortName(), "device found without a ttyACM row");
    Check(!link.open, "link left open without a device");
    Check(logs.sink.rows.back().substr(15) == "KYT串设备断开", "gone line");
  }
  return 0;
}
