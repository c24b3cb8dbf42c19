#include "firmware/image_loader.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>
#include <cstdio>
#include <utility>

#include "base/messages.h"
#include "base/sha256.h"
#include "base/utf8_path.h"
#include "firmware/digest_list.h"
#include "firmware/load_run.h"
#include "platform/file_reader.h"

namespace kyt {
namespace {

// Bytes read from a file at a time. Small, so that loading a file touches
// little memory beyond the image itself; large enough that the read calls
// cost nothing next to the decoding.
constexpr std::size_t kReadChunk = 256 * 1024;

std::string HexOf(const std::array<uint8_t, 32>& digest) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (const uint8_t b : digest) {
    hex += kDigits[b >> 4];
    hex += kDigits[b & 15];
  }
  return hex;
}

// The digest list beside `firmwarePath`. False, with why in *problem (the
// list named by its name alone: it stands beside the file, and a log row
// must keep room for both digests), when
// there is one that cannot be used: not a regular file, unreadable, larger
// than DIGEST_LIST_MAX, or not in the list's form. *present tells whether
// there is one at all.
bool ReadDigestList(const std::string& firmwarePath, bool* present, std::vector<ListedDigest>* list,
                    std::string* problem) {
  const std::filesystem::path path = PathFromUtf8(firmwarePath).parent_path() / DIGEST_LIST_NAME;
  std::error_code ec;
  // A broken link is a list that cannot be read, not a missing list.
  *present = std::filesystem::symlink_status(path, ec).type() != std::filesystem::file_type::not_found;
  if (!*present) return true;
  platform::FileReader file;
  std::string error;
  if (!file.Open(Utf8FromPath(path), &error)) {
    *problem = std::string(DIGEST_LIST_NAME) + " cannot be read: " + error;
    return false;
  }
  std::string text;
  char piece[16 * 1024];
  for (;;) {
    const std::ptrdiff_t got = file.Read({piece, sizeof piece}, &error);
    if (got < 0) {
      *problem = std::string(DIGEST_LIST_NAME) + " cannot be read: " + error;
      return false;
    }
    if (got == 0) break;
    text.append(piece, static_cast<std::size_t>(got));
    if (text.size() > DIGEST_LIST_MAX) {
      *problem = std::string(DIGEST_LIST_NAME) + " is larger than " + std::to_string(DIGEST_LIST_MAX / (1024 * 1024)) +
                 " MiB, too large for a list of digests";
      return false;
    }
  }
  if (!ParseDigestList(text, list, &error)) {
    *problem = std::string(DIGEST_LIST_NAME) + ": " + error;
    return false;
  }
  return true;
}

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
  // Refuses the file for `reason` before anything of it becomes the image.
  auto refuse = [&](const std::string& reason) {
    image_ = std::make_shared<FirmwareImage>();
    log_.AppendLog(std::string(log_.Text(Msg::kFileCheckFailed)) + reason);
    failureReason_ = reason;
    bytesRead_ = file.bytesRead();
    return LoadResult::kFileCheckFailed;
  };
  bool listed = false;
  std::vector<ListedDigest> list;
  std::string problem;
  if (!ReadDigestList(entry.path, &listed, &list, &problem)) return refuse(problem);
  const bool check = listed || !requiredSha256_.empty();
  const std::string name = Utf8FromPath(PathFromUtf8(entry.path).filename());
  const ListedDigest* release = listed ? FindListed(list, name) : nullptr;
  if (listed && release == nullptr) return refuse(std::string(DIGEST_LIST_NAME) + " does not list " + name);
  // The digest is of the bytes read below, which are the bytes decoded: the
  // file read once cannot be another between check and use.
  const bool hashing = check || fileDigestWanted_;
  Sha256 sha;
  // The file is decoded as it is read, one piece at a time; of a longer
  // file only the first FIRMWARE_TEXT_MAX bytes take part. One byte more is
  // read to tell that it is longer, also where its size says nothing (a file
  // of the system's that gives more text than its size, or endless text).
  LoadRun run(decoder_, static_cast<std::size_t>(std::min<uint64_t>(file.size(), FIRMWARE_TEXT_MAX)));
  std::size_t total = 0;
  bool wholeFile = false;  // the text fed reaches the file's end
  bool decoding = true;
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
    if (hashing) sha.Update(reinterpret_cast<const uint8_t*>(fileText_.get()), static_cast<std::size_t>(got));
    const std::size_t text = std::min<std::size_t>(static_cast<std::size_t>(got), FIRMWARE_TEXT_MAX - total);
    total += static_cast<std::size_t>(got);
    // Once the load has stopped the rest is only read for the digest.
    if (decoding && text > 0 && !run.Feed({fileText_.get(), text})) {
      decoding = false;
      if (!hashing) break;
    }
  }
  if (wholeFile) run.EndOfText();
  const bool longer = total > FIRMWARE_TEXT_MAX || file.size() > FIRMWARE_TEXT_MAX;
  if (hashing && !longer) {
    const std::string digest = HexOf(sha.Finish());
    if (!requiredSha256_.empty() && digest != requiredSha256_) {
      return refuse("the file's SHA-256 is " + digest + ", not the " + requiredSha256_ + " required");
    }
    if (release != nullptr && digest != release->digest) {
      return refuse("the file's SHA-256 is " + digest + ", not the " + release->digest + " that " +
                    DIGEST_LIST_NAME + " lists");
    }
    run.SetFileSha256(digest);
  } else if (check) {
    return refuse("the file is longer than " + std::to_string(FIRMWARE_TEXT_MAX / (1024 * 1024)) +
                  " MiB: its digest cannot be checked");
  }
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
