// Fuzzes the firmware loader on whole files. After every input:
// - the image never spans more than IMAGE_CAPACITY bytes;
// - a load that did not succeed leaves an empty image, so nothing of a bad
//   file can be flashed, and its last log line says why;
// - the result, the image bytes, the base address and the versions equal
//   what an independent model of the format computes (hex_reference.h), and
//   so do the line a refused text is refused at and, for two records that
//   give one address different bytes, the address and both lines.
// One loader serves every input, so state left by one file must not leak
// into the next.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/version_text.h"
#include "firmware/image_loader.h"
#include "hex_reference.h"
#include "support/recording_log.h"

namespace {

using kyt::LoadResult;

[[noreturn]] void Fail(const char* what, std::string_view detail = {}) {
  std::fprintf(stderr, "fuzz_loader: %s %.*s\n", what, static_cast<int>(detail.size()), detail.data());
  std::abort();
}

std::string_view LastText(const kyt::test::RecordingLog& log) {
  if (log.rows.empty()) return {};
  std::string_view r = log.rows.back();
  return r.size() >= 15 ? r.substr(15) : r;
}

// What the last log line of a load must say for each result.
void CheckLastLine(LoadResult r, std::string_view last, uint32_t length) {
  switch (r) {
    case LoadResult::kBadLine:
    case LoadResult::kOutsideBuffer:
      if (last != "ERROR:Unavailable line") Fail("bad line not reported:", last);
      break;
    case LoadResult::kBadChecksum:
      if (last != "ERROR:check sum error") Fail("checksum error not reported:", last);
      break;
    case LoadResult::kWrongFirmware:
      if (last != "错误的固件") Fail("wrong firmware not reported:", last);
      break;
    case LoadResult::kNoEndRecord:
      if (last != "错误的固件" && last != "转换后的BIN文件：fuzz.hex.bin,0Byte") {
        Fail("unfinished file not reported as empty:", last);
      }
      break;
    case LoadResult::kOverlap:
      if (last.find("行不一致") == std::string_view::npos) Fail("different bytes not reported:", last);
      break;
    case LoadResult::kOk: {
      const std::string want = "转换后的BIN文件：fuzz.hex.bin," + std::to_string(length) + "Byte";
      if (last != want) Fail("size report wrong:", last);
      break;
    }
    default:
      Fail("unexpected result");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  static kyt::test::LogFixture* logs = new kyt::test::LogFixture;
  static kyt::FirmwareLoader* loader = new kyt::FirmwareLoader(logs->log);
  logs->sink.rows.clear();

  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const LoadResult r = loader->LoadFirmwareText({text.data(), text.size()}, "fuzz.hex");
  const auto img = loader->image();
  if (!img) Fail("null image");
  if (img->length() > kyt::IMAGE_CAPACITY) Fail("image longer than IMAGE_CAPACITY");
  if (img->bytes.size() != img->length()) Fail("length and bytes disagree");
  if (r != LoadResult::kOk && img->length() != 0) Fail("failed load left a non-empty image");
  for (const std::string& row : logs->sink.rows) {
    if (row.size() > 15 + kyt::LOG_TEXT_MAX) Fail("log line too long");
  }
  CheckLastLine(r, LastText(logs->sink), img->length());

  const kyt::fuzz::ReferenceLoad ref = kyt::fuzz::ReferenceLoadText(text);
  if (ref.result != r) {
    Fail("result differs from the model:", std::string(kyt::LoadResultName(r)) + " vs model " +
                                               kyt::LoadResultName(ref.result));
  }
  if (loader->failureLine() != ref.failureLine) {
    Fail("refused at another line than the model:",
         std::to_string(loader->failureLine()) + " vs model " + std::to_string(ref.failureLine));
  }
  if (r == LoadResult::kOverlap) {
    char want[160];
    std::snprintf(want, sizeof want, "地址0x%08X的数据在第%u行和第%u行不一致", ref.clashAddress, ref.earlierLine,
                  ref.failureLine);
    if (LastText(logs->sink) != want) Fail("different bytes reported otherwise than the model:", want);
  }
  if (r != LoadResult::kOk) return 0;
  if (img->bytes != ref.bytes) Fail("image bytes differ from the model");
  if (img->baseAddress != ref.baseAddress) Fail("base address differs from the model");
  if (img->bootAreaCut != ref.bootAreaCut) Fail("boot-area cut differs from the model");
  if (img->bootVersion != ref.bootVersion || img->appVersion != ref.appVersion) {
    Fail("versions differ from the model");
  }
  return 0;
}
