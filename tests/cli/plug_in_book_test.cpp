// The station's book of plug-ins: a device is upgraded once per plug-in,
// whatever happens to its node while it stays, and again whenever it comes
// back or a new one takes its port.
#include "cli/plug_in_book.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "protocol/upgrade_record.h"

namespace kyt::cli {
namespace {

using Strings = std::vector<std::string>;

const std::string kPort = "/dev/ttyACM0";
constexpr PlugIn kDevice{0x1a600, 7, 1, 0};

// One look at the port with `id` there (nullopt: nothing there).
Strings LookAt(PlugInBook& book, const std::optional<PlugIn>& id) { return book.Look({{kPort, id}}); }

// Starts and ends a run on kDevice with `status`, the node at its end `after`.
void Serve(PlugInBook& book, int status, const std::optional<PlugIn>& after = kDevice) {
  ASSERT_EQ(LookAt(book, kDevice), Strings{kPort});
  book.Finished(kPort, status, after);
}

TEST(PlugInBook, ADeviceThatStaysIsServedOnce) {
  PlugInBook book;
  Serve(book, kExitOk);
  EXPECT_FALSE(book.Working(kPort));
  for (int look = 0; look < 3; ++look) EXPECT_EQ(LookAt(book, kDevice), Strings{}) << look;
}

TEST(PlugInBook, NoSecondRunWhileOneWorks) {
  PlugInBook book;
  ASSERT_EQ(LookAt(book, kDevice), Strings{kPort});
  PlugIn other = kDevice;
  other.made += 2;
  EXPECT_EQ(LookAt(book, other), Strings{});
  EXPECT_EQ(LookAt(book, std::nullopt), Strings{});  // gone: the run itself sees that
  EXPECT_TRUE(book.Working(kPort));
}

// udev's add of the device, told only after its run had begun, belongs to
// that plug-in: the device is not upgraded a second time for it.
TEST(PlugInBook, WhatTheSystemToldDuringTheRunBelongsToIt) {
  PlugInBook book;
  PlugIn late = kDevice;
  late.lastEvent = 4711;
  Serve(book, kExitOk, late);
  EXPECT_EQ(LookAt(book, late), Strings{});
}

// Each of these after a finished run is a new device on the port.
struct NewCase {
  const char* name;
  PlugIn next;
};
void PrintTo(const NewCase& c, std::ostream* os) { *os << c.name; }

class PlugInBookNext : public ::testing::TestWithParam<NewCase> {};

TEST_P(PlugInBookNext, IsServed) {
  PlugInBook book;
  Serve(book, kExitOk);
  EXPECT_EQ(LookAt(book, GetParam().next), Strings{kPort});
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PlugInBookNext,
    ::testing::Values(NewCase{"NodeMadeAgain", {kDevice.device, kDevice.node, kDevice.made + 2, 0}},
                      NewCase{"OtherNumber", {kDevice.device + 1, kDevice.node, kDevice.made, 0}},
                      NewCase{"OtherInode", {kDevice.device, kDevice.node + 1, kDevice.made, 0}},
                      NewCase{"AddedAgainByTheSystem", {kDevice.device, kDevice.node, kDevice.made, 99}}),
    [](const auto& info) { return std::string(info.param.name); });

// A node made anew while the run had the old one open is not taken for the
// plug-in the run served.
TEST(PlugInBook, ANodeMadeAgainDuringTheRunIsANewDevice) {
  PlugInBook book;
  PlugIn again = kDevice;
  again.made += 2;
  Serve(book, kExitOk, again);
  EXPECT_EQ(LookAt(book, again), Strings{kPort});
}

// The line hung up with the node left in place: the device that answers
// there next is served again, not left with part of an image.
TEST(PlugInBook, AnUnpluggedRunEndsItsPlugIn) {
  PlugInBook book;
  Serve(book, kExitUnplugged);
  EXPECT_EQ(LookAt(book, kDevice), Strings{kPort});
  book.Finished(kPort, kExitOk, kDevice);
  EXPECT_EQ(LookAt(book, kDevice), Strings{});
}

// A failed run (silent, incomplete) does not end the plug-in: the station
// does not try the same device again and again.
TEST(PlugInBook, AFailedRunIsNotRepeatedOnTheSameDevice) {
  PlugInBook book;
  Serve(book, kExitSilent);
  EXPECT_EQ(LookAt(book, kDevice), Strings{});
}

TEST(PlugInBook, ADeviceGoneAndBackIsServedAgain) {
  for (const bool listed : {false, true}) {
    PlugInBook book;
    Serve(book, kExitOk);
    // Gone from the port list, or listed with no node there.
    EXPECT_EQ(listed ? LookAt(book, std::nullopt) : book.Look({}), Strings{});
    EXPECT_EQ(LookAt(book, kDevice), Strings{kPort}) << (listed ? "listed" : "unlisted");
  }
}

TEST(PlugInBook, PortsAreKeptApart) {
  PlugInBook book;
  const std::string other = "/dev/ttyACM1";
  EXPECT_EQ(book.Look({{kPort, kDevice}, {other, kDevice}}), (Strings{kPort, other}));
  book.Finished(other, kExitUnplugged, std::nullopt);
  EXPECT_EQ(book.Look({{kPort, kDevice}, {other, kDevice}}), Strings{other});
  EXPECT_TRUE(book.Working(kPort));
}

}  // namespace
}  // namespace kyt::cli
