/*
 * Turns KEY=VALUE rules into stored pairs, tests a port's USB identity against them, and renders
 * rules and identity as text. Add normalises vid and pid before storing them, so matching is plain
 * string comparison. Matching and describing both walk the fixed key list and gather the rules
 * stored for each key, so the order in which rules were added does not affect a match.
 */
#include "serial/port_match.h"

#include <algorithm>
#include <cctype>

#include "base/json_text.h"

namespace kyt {
namespace {

// A key added here also needs a branch in FieldOf, whose final return would otherwise compare it
// with the location.
constexpr std::string_view kKeys[] = {"vid", "pid", "serial", "manufacturer", "product", "location"};

// 1-4 hex digits, perhaps after "0x", as USB's 4 lower-case ones.
std::optional<std::string> UsbIdOf(std::string_view text) {
  // A bare "0x" keeps its prefix and is then refused at the x, which is no hex digit.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text.remove_prefix(2);
  if (text.empty() || text.size() > 4) return std::nullopt;
  // Starts with the missing leading zeros: "0x5A" is cut to "5A", so the result is "005a".
  std::string id(4 - text.size(), '0');
  for (const char c : text) {
    if (std::isxdigit(static_cast<unsigned char>(c)) == 0) return std::nullopt;
    id += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return id;
}

const std::string& FieldOf(const PortIdentity& id, std::string_view key) {
  if (key == "vid") return id.vid;
  if (key == "pid") return id.pid;
  if (key == "serial") return id.serial;
  if (key == "manufacturer") return id.manufacturer;
  if (key == "product") return id.product;
  return id.location;
}

}  // namespace

bool PortMatch::Add(std::string_view rule, std::string* why) {
  // Splits at the first '=', so a value may itself contain one: "serial=A=1" asks for the serial
  // "A=1".
  const std::size_t eq = rule.find('=');
  if (eq == std::string_view::npos) {
    *why = "--match needs KEY=VALUE (keys: vid, pid, serial, manufacturer, product, location)";
    return false;
  }
  const std::string_view key = rule.substr(0, eq);
  std::string value(rule.substr(eq + 1));
  if (std::find(std::begin(kKeys), std::end(kKeys), key) == std::end(kKeys)) {
    *why = "--match: unknown key '" + std::string(key) +
           "' (keys: vid, pid, serial, manufacturer, product, location)";
    return false;
  }
  if (key == "vid" || key == "pid") {
    const std::optional<std::string> id = UsbIdOf(value);
    if (!id) {
      *why = "--match " + std::string(key) + "= needs 1 to 4 hex digits, not '" + value + "'";
      return false;
    }
    value = *id;
  } else if (value.empty()) {
    *why = "--match " + std::string(key) + "= needs a value";
    return false;
  }
  rules_.emplace_back(key, std::move(value));
  return true;
}

bool PortMatch::Matches(const std::optional<PortIdentity>& usb) const {
  if (!usb) return false;
  // With vid=2e8a, serial=A1 and serial=A2, a port 2e8a/A2 passes, while 2e8a/B fails at serial. A
  // key without rules is skipped.
  for (const std::string_view key : kKeys) {
    bool asked = false, held = false;
    for (const auto& [k, v] : rules_) {
      if (k != key) continue;
      asked = true;
      held = held || FieldOf(*usb, key) == v;
    }
    if (asked && !held) return false;
  }
  return true;
}

std::string PortMatch::Describe() const {
  std::string text;
  for (const std::string_view key : kKeys) {
    std::string values;
    for (const auto& [k, v] : rules_) {
      if (k == key) values += (values.empty() ? "" : " or ") + std::string(key) + "=" + v;
    }
    if (!values.empty()) text += (text.empty() ? "" : ", ") + values;
  }
  return text;
}

bool IsDevicePort(std::string_view shownDeviceName, std::string_view marker,
                  const std::optional<PortIdentity>& usb, const PortMatch* match) {
  // An empty match would accept any port that has an identity, so it must fall through to the name
  // test.
  if (match != nullptr && !match->empty()) return match->Matches(usb);
  return shownDeviceName.find(marker) != std::string_view::npos;
}

std::string UsbJson(const std::optional<PortIdentity>& usb) {
  if (!usb) return "null";
  return "{\"vid\":" + JsonString(usb->vid) + ",\"pid\":" + JsonString(usb->pid) +
         ",\"serial\":" + JsonString(usb->serial) + ",\"manufacturer\":" + JsonString(usb->manufacturer) +
         ",\"product\":" + JsonString(usb->product) + ",\"interface\":" +
         (usb->interfaceNumber ? std::to_string(*usb->interfaceNumber) : std::string("null")) +
         ",\"location\":" + JsonString(usb->location) + "}";
}

}  // namespace kyt
