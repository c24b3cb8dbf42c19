// A port list of the test's own, in place of the system's.
#pragma once

#include <utility>
#include <vector>

#include "serial/port_discovery.h"

namespace kyt::test {

class FakePorts final : public PortSource {
 public:
  FakePorts() = default;
  explicit FakePorts(std::vector<PortPair> listed) : ports(std::move(listed)) {}

  [[nodiscard]] std::vector<PortPair> ListPorts() override { return ports; }
  [[nodiscard]] const PortNaming& naming() const override { return *portNaming; }

  std::vector<PortPair> ports;
  const PortNaming* portNaming = &LINUX_PORT_NAMING;
};

}  // namespace kyt::test
