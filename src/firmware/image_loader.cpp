#include "firmware/image_loader.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "base/messages.h"
#include "firmware/load_run.h"
#include "platform/file_reader.h"

namespace kyt {
namespace {

// Bytes read from a file at a time. Small, so that loading a file touches
// little memory beyond the image itself; large enough that the read calls
// cost nothing next to the decoding.
constexpr std::size_t kReadChunk = 256 * 1024;

}  // namespace

FirmwareLoader::FirmwareLoader(EventLog& log)
    : log_(log),
      // Left uninitialised: only the bytes read into it are ever touched.
      fileText_(new char[kReadChunk]),
      image_(std::make_shared<FirmwareImage>()) {}

LoadResult FirmwareLoader::LoadFirmware(const FirmwareEntry& entry) {
  openError_.clear();
  failureLine_ = 0;
  bytesRead_ = 0;
  platform::FileReader file;
  auto fail = [&] {
    // The file that was chosen is not there to be served, and the one loaded
    // before must not be flashed in its place: the image is emptied.
    image_ = std::make_shared<FirmwareImage>();
    log_.AppendLog(log_.Text(Msg::kFileOpenFailed));
    failureReason_ = LoadResultName(LoadResult::kOpenFailed);
    bytesRead_ = file.bytesRead();
    return LoadResult::kOpenFailed;
  };
  if (!file.Open(entry.path, &openError_)) return fail();
  // The file is decoded as it is read, one piece at a time; of a longer
  // file only the first FIRMWARE_TEXT_MAX bytes take part. One byte more is
  // read to tell that it is longer, also where its size says nothing (a file
  // of the system's that gives more text than its size, or endless text).
  LoadRun run(decoder_, static_cast<std::size_t>(std::min<uint64_t>(file.size(), FIRMWARE_TEXT_MAX)));
  std::size_t total = 0;
  bool wholeFile = false;  // the text fed reaches the file's end
  while (total <= FIRMWARE_TEXT_MAX) {
    const std::size_t want = std::min<std::size_t>(kReadChunk, FIRMWARE_TEXT_MAX + 1 - total);
    const std::ptrdiff_t got = file.Read({fileText_.get(), want}, &openError_);
    // A failed read drops the run unfinished: nothing of it is logged or kept.
    if (got < 0) {
      openError_ = "cannot be read after " + std::to_string(total) + " bytes: " + openError_;
      return fail();
    }
    if (got == 0) {
      wholeFile = true;
      break;
    }
    const std::size_t text = std::min<std::size_t>(static_cast<std::size_t>(got), FIRMWARE_TEXT_MAX - total);
    total += static_cast<std::size_t>(got);
    if (text > 0 && !run.Feed({fileText_.get(), text})) break;
  }
  if (wholeFile) run.EndOfText();
  const bool longer = total > FIRMWARE_TEXT_MAX || file.size() > FIRMWARE_TEXT_MAX;
  if (const auto search = run.ClashSearch()) {
    // The record that wrote the address first lies in text read before:
    // the file is read again up to the later one. Should that fail, the
    // line stays 0.
    std::string error;
    if (file.Rewind(&error)) {
      for (std::size_t again = 0; again < FIRMWARE_TEXT_MAX;) {
        const std::size_t want = std::min<std::size_t>(kReadChunk, FIRMWARE_TEXT_MAX - again);
        const std::ptrdiff_t got = file.Read({fileText_.get(), want}, &error);
        if (got <= 0) break;
        again += static_cast<std::size_t>(got);
        if (!search->Feed({fileText_.get(), static_cast<std::size_t>(got)})) break;
      }
    }
    run.SetEarlierLine(search->line());
  }
  bytesRead_ = file.bytesRead();
  const LoadResult result = run.Finish(log_, entry.fileName, &image_, &failureReason_, &failureLine_);
  if (longer) {
    // Whatever the lines above say, the user must know that the file's rest
    // (an end record, a version block) was never looked at.
    char line[160];
    const std::size_t mib = FIRMWARE_TEXT_MAX / (1024 * 1024);
    std::snprintf(line, sizeof line, log_.Text(Msg::kFileTooLong), mib, mib);
    log_.AppendLog(line);
  }
  return result;
}

void FirmwareLoader::UnloadFirmware() { image_ = std::make_shared<FirmwareImage>(); }

LoadResult FirmwareLoader::LoadFirmwareText(std::span<const char> text,
                                            std::string_view fileName) {
  const bool wholeFile = text.size() <= FIRMWARE_TEXT_MAX;
  if (!wholeFile) text = text.first(FIRMWARE_TEXT_MAX);
  LoadRun run(decoder_, text.size());
  (void)run.Feed(text);
  if (wholeFile) run.EndOfText();
  if (const auto search = run.ClashSearch()) {
    (void)search->Feed(text);
    run.SetEarlierLine(search->line());
  }
  return run.Finish(log_, fileName, &image_, &failureReason_, &failureLine_);
}

}  // namespace kyt
