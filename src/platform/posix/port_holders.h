// Who holds a serial port, for the POSIX serial port (posix/serial_port.cpp):
// the programs that have its device open, so that a port that cannot be
// opened because it is busy names the program to close (or to wait for).
// One implementation per system (linux/port_holders.cpp, through /proc).
#pragma once

#include <string>
#include <vector>

namespace kyt::platform {

struct PortHolder {
  int pid = 0;
  std::string name;  // the program's name as the system keeps it (/proc/PID/comm)
};

// The processes that hold the device behind `portPath`, in the order of
// their ids: those that hold a lock (flock) on its node, which every user
// may see; where none does, those that have the device open (by any name
// or link: the device number decides), but not one that keeps the line's
// far end (the master of that pseudo-terminal, as a device emulator does
// with the line open beside it). Open files are found only where this user
// may see them: the user's own, or all of them for root. Empty when none
// is visible or `portPath` is no device.
[[nodiscard]] std::vector<PortHolder> FindPortHolders(const std::string& portPath);

// The reason given for a busy port: the system's word for it and who holds
// the port ("Device or resource busy: held by minicom (pid 4242)", every
// holder when there are several: "held by minicom (pid 4242), other (pid
// 4300)", or "held by another program" when none is visible). ModemManager, which probes
// each new ttyACM port for a few seconds after it appears, is named first
// with what to do about it, the others after it ("; also by ..."); as it runs as root, a user who cannot see its
// files is told of it when it runs (`modemManagerRuns`). The text stays
// short enough for a log line of the window.
[[nodiscard]] std::string BusyReason(const std::vector<PortHolder>& holders, bool modemManagerRuns);

// BusyReason for `portPath`, from what the system shows now.
[[nodiscard]] std::string BusyReasonFor(const std::string& portPath);

// Whether a process of this name runs: any user's, as names are public.
[[nodiscard]] bool ProgramRuns(const std::string& name);

// The name ModemManager runs under.
inline constexpr const char* kModemManager = "ModemManager";

}  // namespace kyt::platform
