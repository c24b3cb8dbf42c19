#include "firmware/image_loader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/version_text.h"

namespace kyt {
namespace {

constexpr const char* kMsgOpenFailed = "文件打开失败";
constexpr const char* kMsgBadLine = "ERROR:Unavailable line";
constexpr const char* kMsgBadChecksum = "ERROR:check sum error";
constexpr const char* kMsgParsed = "HEX文件解析完成";
constexpr const char* kMsgNoBootVersion = "未找到Bootloader版本";
constexpr const char* kMsgNoAppVersion = "未找到APP版本";
constexpr const char* kMsgWrongFirmware = "错误的固件";

constexpr uint8_t kRecordData = 0;
constexpr uint8_t kRecordEnd = 1;
constexpr uint8_t kRecordExtendedLinear = 4;

// Little-endian word at `offset`, with the 0xFF fill past the image.
uint32_t WordAt(const std::vector<uint8_t>& bytes, uint64_t offset) {
  uint8_t w[4];
  for (unsigned k = 0; k < 4; ++k) {
    const uint64_t at = offset + k;
    w[k] = at < bytes.size() ? bytes[at] : 0xFF;
  }
  return static_cast<uint32_t>(w[0]) | static_cast<uint32_t>(w[1]) << 8 |
         static_cast<uint32_t>(w[2]) << 16 | static_cast<uint32_t>(w[3]) << 24;
}

// Looks at every word at a multiple of 4 below the image length; where a head
// word is followed by its tail word two words on, the word between is the
// version. The last block in the image wins. The version and tail words may
// lie past the length (they then read as the 0xFF fill).
void ScanVersions(FirmwareImage& img) {
  const auto& bytes = img.bytes;
  const uint64_t words = bytes.size() / 4;
  for (uint64_t i = 0; i < words; ++i) {
    uint32_t w;
    std::memcpy(&w, bytes.data() + 4 * i, 4);
    if (w == BOOT_VERSION_HEAD) {
      if (WordAt(bytes, 4 * i + 8) == BOOT_VERSION_TAIL) img.bootVersion = WordAt(bytes, 4 * i + 4);
    } else if (w == APP_VERSION_HEAD) {
      if (WordAt(bytes, 4 * i + 8) == APP_VERSION_TAIL) img.appVersion = WordAt(bytes, 4 * i + 4);
    }
  }
}

}  // namespace

const char* LoadResultName(LoadResult r) {
  switch (r) {
    case LoadResult::kOk: return "ok";
    case LoadResult::kBadIndex: return "no such firmware entry";
    case LoadResult::kOpenFailed: return "the file cannot be opened";
    case LoadResult::kWrongFirmware: return "wrong firmware: shorter than its boot area";
    case LoadResult::kBadLine: return "bad line in the HEX file";
    case LoadResult::kBadChecksum: return "record checksum error in the HEX file";
    case LoadResult::kOutsideBuffer: return "a record lies outside the 10 MiB image";
    case LoadResult::kNoEndRecord: return "no end-of-file record in the HEX file";
  }
  return "unknown";
}

FirmwareLoader::FirmwareLoader(EventLog& log)
    : log_(log),
      // Left uninitialised: only the pages a file's bytes are read into are
      // ever touched.
      fileText_(new char[IMAGE_CAPACITY]),
      image_(std::make_shared<FirmwareImage>()) {}

LoadResult FirmwareLoader::LoadFirmware(const FirmwareEntry& entry) {
  openError_.clear();
  auto fail = [&](int err) {
    openError_ = std::strerror(err);
    log_.AppendLog(kMsgOpenFailed);
    return LoadResult::kOpenFailed;
  };
  // Non-blocking, so that a FIFO named *.hex cannot hang the program.
  const int fd = ::open(entry.path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return fail(errno);
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    const int err = S_ISDIR(st.st_mode) ? EISDIR : (errno != 0 ? errno : EINVAL);
    ::close(fd);
    return fail(err);
  }
  std::size_t n = 0;
  while (n < IMAGE_CAPACITY) {
    const ssize_t got = ::read(fd, fileText_.get() + n, IMAGE_CAPACITY - n);
    if (got < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      return fail(err);
    }
    if (got == 0) break;
    n += static_cast<std::size_t>(got);
  }
  ::close(fd);
  return Decode({fileText_.get(), n}, entry.fileName);
}

LoadResult FirmwareLoader::LoadFirmwareText(std::span<const char> text,
                                            std::string_view fileName) {
  if (text.size() > IMAGE_CAPACITY) text = text.first(IMAGE_CAPACITY);
  return Decode(text, fileName);
}

LoadResult FirmwareLoader::Decode(std::span<const char> text, std::string_view fileName) {
  auto img = std::make_shared<FirmwareImage>();
  std::vector<uint8_t>& bytes = img->bytes;
  // A HEX file spends more than two characters per image byte.
  bytes.reserve(std::min<std::size_t>(IMAGE_CAPACITY, text.size() / 2));

  decoder_.ResetHexDecoder();
  uint32_t extendedOffset = 0;
  bool baseSeen = false;
  bool baseLogged = false;
  bool ended = false;
  LoadResult failure = LoadResult::kOk;

  auto failWith = [&](const char* msg, LoadResult r) {
    log_.AppendLog(msg);
    failure = r;
  };

  for (const char c : text) {
    const HexResult r = decoder_.DecodeHexChar(c);
    if (r == HEX_NEED_MORE) continue;
    if (r == HEX_BAD_LINE_END || r == HEX_BAD_CHARACTER) {
      failWith(kMsgBadLine, LoadResult::kBadLine);
      break;
    }
    if (r == HEX_BAD_CHECKSUM) {
      failWith(kMsgBadChecksum, LoadResult::kBadChecksum);
      break;
    }
    const HexRecord& rec = decoder_.record();
    if (rec.type == kRecordExtendedLinear) {
      if (rec.length != 2) {
        failWith(kMsgBadLine, LoadResult::kBadLine);
        break;
      }
      const uint32_t extendedAddress = (uint32_t{rec.data[0]} << 8 | rec.data[1]) << 16;
      if (!baseSeen) {
        img->baseAddress = extendedAddress;
        baseSeen = true;
      }
      // Below the base this wraps to a huge offset, which the buffer check
      // of the next data record refuses.
      extendedOffset = extendedAddress - img->baseAddress;
    } else if (rec.type == kRecordData) {
      if (!baseLogged) {
        baseLogged = true;
        char line[48];
        std::snprintf(line, sizeof line, "HEX文件的基地址:0x%08X\r\n", img->baseAddress);
        log_.AppendLog(line);
      }
      const uint64_t offset = uint64_t{extendedOffset} + rec.address;
      const uint64_t end = offset + rec.length;
      if (end > IMAGE_CAPACITY) {
        failWith(kMsgBadLine, LoadResult::kOutsideBuffer);
        break;
      }
      if (end > bytes.size()) bytes.resize(end, 0xFF);
      std::memcpy(bytes.data() + offset, rec.data.data(), rec.length);
    } else if (rec.type == kRecordEnd) {
      log_.AppendLog(kMsgParsed);
      ended = true;
      break;
    }
  }

  if (failure != LoadResult::kOk) {
    bytes.clear();
    image_ = std::move(img);
    return failure;
  }
  if (!ended) {
    bytes.clear();  // an unfinished file is never served
  } else {
    ScanVersions(*img);
  }

  log_.AppendLog(img->bootVersion != 0 ? "bootloader Version:" + FormatVersion(img->bootVersion)
                                       : std::string(kMsgNoBootVersion));
  log_.AppendLog(img->appVersion != 0 ? "APP Version:" + FormatVersion(img->appVersion)
                                      : std::string(kMsgNoAppVersion));

  if (img->baseAddress == BOOT_AREA_BASE) {
    if (bytes.size() < BOOT_AREA_SIZE) {
      log_.AppendLog(kMsgWrongFirmware);
      bytes.clear();
      image_ = std::move(img);
      return ended ? LoadResult::kWrongFirmware : LoadResult::kNoEndRecord;
    }
    bytes.erase(bytes.begin(), bytes.begin() + BOOT_AREA_SIZE);
    img->bootAreaCut = true;
  }

  std::string report = "转换后的BIN文件：";
  report.append(fileName);
  report.append(".bin,");
  report.append(std::to_string(static_cast<int32_t>(bytes.size())));
  report.append("Byte");
  log_.AppendLog(report);

  image_ = std::move(img);
  return ended ? LoadResult::kOk : LoadResult::kNoEndRecord;
}

}  // namespace kyt
