/*
 * Lists the serial ports Qt reports and sorts them so that numbers inside names count by value.
 * The comparison walks both names together, taking a digit run as one unit and other characters
 * singly.
 */
#include "serial/linux/system_port_source.h"

#include <QSerialPortInfo>
#include <algorithm>
#include <cctype>

namespace kyt {

bool NaturalLess(const std::string& a, const std::string& b) {
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    const bool da = std::isdigit(static_cast<unsigned char>(a[i])) != 0;
    const bool db = std::isdigit(static_cast<unsigned char>(b[j])) != 0;
    if (da && db) {
      std::size_t ie = i, je = j;
      while (ie < a.size() && std::isdigit(static_cast<unsigned char>(a[ie]))) ++ie;
      while (je < b.size() && std::isdigit(static_cast<unsigned char>(b[je]))) ++je;
      // Compare by value without converting: strip leading zeros, then length, then digits.
      std::size_t is = i, js = j;
      while (is + 1 < ie && a[is] == '0') ++is;
      while (js + 1 < je && b[js] == '0') ++js;
      // Without leading zeros the longer run is the larger number: ttyACM2 precedes ttyACM10
      // because 1 < 2 digits.
      if (ie - is != je - js) return ie - is < je - js;
      const int c = a.compare(is, ie - is, b, js, je - js);
      if (c != 0) return c < 0;
      i = ie;
      j = je;
    } else {
      if (a[i] != b[j]) return a[i] < b[j];
      ++i;
      ++j;
    }
  }
  // At least one name is used up here, so this is true only when `b` has text left.
  return a.size() - i < b.size() - j;
}

std::vector<PortPair> SystemPortSource::ListPorts() {
  std::vector<PortPair> ports;
  for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts()) {
    ports.push_back({info.portName().toStdString(), info.systemLocation().toStdString()});
  }
  // Names such as tty1 and tty01 compare equal; the stable sort keeps them in the listed order.
  std::stable_sort(ports.begin(), ports.end(),
                   [](const PortPair& x, const PortPair& y) { return NaturalLess(x.devicePath, y.devicePath); });
  return ports;
}

}  // namespace kyt
