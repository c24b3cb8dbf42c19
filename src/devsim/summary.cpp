#include "devsim/summary.h"

#include <cinttypes>
#include <cstdio>
#include <string>

#include "base/json_text.h"

namespace kyt::devsim {

void PrintSummary(const Config& cfg, const DeviceSim& sim, uint64_t upgradesOk, uint64_t unplugs,
                  const Outcome& outcome, SteadyTime now) {
  const DeviceStats& s = sim.stats();
  const SteadyTime end = s.doneAt.value_or(now);
  const double seconds = s.starts != 0 ? SecondsOf(end - s.startedAt) : 0.0;
  const double kibps = seconds > 0 ? static_cast<double>(s.bytesReceived) / 1024.0 / seconds : 0.0;
  const double p50 = std::chrono::duration<double, std::milli>(s.AnswerQuantile(0.5)).count();
  const double p99 = std::chrono::duration<double, std::milli>(s.AnswerQuantile(0.99)).count();

  std::string head;
  if (outcome.status == EXIT_OK) {
    head = upgradesOk == 1 ? "upgrade ok" : std::to_string(upgradesOk) + " upgrades ok, the last";
  } else {
    head = "upgrade failed (" + outcome.reason + ")";
  }
  if (s.starts == 0) {
    std::fprintf(stderr,
                 "%s: %s, no start frame came (%" PRIu64 " connects, %" PRIu64
                 " bad frames, %" PRIu64 " refused starts)\n",
                 kProg, head.c_str(), s.connects, s.badFrames, s.refusedStarts);
  } else {
    char bytes[64];
    // An upgrade the device ended early or with blank pieces skipped says
    // how much of the image it was sent.
    if (outcome.status == EXIT_OK && s.bytesReceived == s.imageLength) {
      std::snprintf(bytes, sizeof bytes, "%" PRIu64 " bytes", s.bytesReceived);
    } else {
      std::snprintf(bytes, sizeof bytes, "%" PRIu64 " of %" PRIu32 " bytes", s.bytesReceived,
                    s.imageLength);
    }
    std::fprintf(stderr,
                 "%s: %s, %s in %.2f s (%.1f KiB/s), %" PRIu64 " requests, %" PRIu64
                 " retries, %" PRIu64 " bad frames, host answer p50 %.2f ms p99 %.2f ms\n",
                 kProg, head.c_str(), bytes, seconds, kibps, s.requests, s.retries,
                 s.badFrames + s.wrongAnswers, p50, p99);
  }

  if (cfg.json) {
    // Numbers without the locale: a decimal comma would not be JSON.
    char counts[224];
    std::snprintf(counts, sizeof counts,
                  ",\"upgrades\":%" PRIu64 ",\"unplugs\":%" PRIu64 ",\"length\":%" PRIu32 ",\"bytes\":%" PRIu64
                  ",\"blank_skipped\":%" PRIu64 ",\"stalls\":%" PRIu64,
                  upgradesOk, unplugs, s.imageLength, s.bytesReceived, s.blankSkipped, s.stalls);
    char tallies[320];
    std::snprintf(tallies, sizeof tallies,
                  ",\"requests\":%" PRIu64 ",\"retries\":%" PRIu64 ",\"bad_frames\":%" PRIu64
                  ",\"wrong_answers\":%" PRIu64 ",\"bad_padding\":%" PRIu64 ",\"refused_starts\":%" PRIu64,
                  s.requests, s.retries, s.badFrames, s.wrongAnswers, s.badPadding, s.refusedStarts);
    char faults[240];
    std::snprintf(faults, sizeof faults,
                  ",\"faults\":{\"noise_bytes\":%" PRIu64 ",\"corrupted\":%" PRIu64 ",\"repeated\":%" PRIu64
                  ",\"dropped\":%" PRIu64 ",\"stray_fe\":%" PRIu64 "}}\n",
                  s.noiseBytes, s.corruptedFrames, s.repeatedFrames, s.droppedAnswers, s.strayFes);
    const std::string json = std::string("{\"result\":\"") + (outcome.status == EXIT_OK ? "ok" : "failed") +
                             "\",\"status\":" + std::to_string(outcome.status) +
                             ",\"reason\":" + JsonString(outcome.reason) + counts +
                             ",\"seconds\":" + JsonNumber(seconds, 6) + ",\"kib_per_s\":" + JsonNumber(kibps, 3) +
                             tallies + ",\"answer_p50_ms\":" + JsonNumber(p50, 3) +
                             ",\"answer_p99_ms\":" + JsonNumber(p99, 3) + faults;
    std::fwrite(json.data(), 1, json.size(), stdout);
    std::fflush(stdout);
  }
}

std::string CheckImage(const DeviceSim& sim, const std::vector<uint8_t>* expect,
                       const std::string& expectPath) {
  const auto& s = sim.stats();
  if (s.badPadding != 0)
    return std::to_string(s.badPadding) + " bytes past the image end were not 0xFF";
  if (expect == nullptr) return {};
  const std::vector<uint8_t>& got = sim.Received();
  if (got == *expect) return {};
  // Stops at the shorter length if one image is a prefix of the other: 100 bytes received of 120
  // expected, all equal, give offset 100.
  std::size_t at = 0;
  while (at < got.size() && at < expect->size() && got[at] == (*expect)[at]) ++at;
  char buf[160];
  std::snprintf(buf, sizeof buf, "received %zu bytes, %zu expected; first difference at offset %zu",
                got.size(), expect->size(), at);
  return "image differs from " + expectPath + ": " + buf;
}

}  // namespace kyt::devsim
