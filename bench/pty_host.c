/* pty_host: the host side of a KYT upgrade at its plainest, to measure what a
 * terminal and the emulated device allow. Blocking reads and writes on the
 * terminal and nothing else: no event loop, no log, no progress display.
 *
 *   pty_host [--poll] TERMINAL IMAGE.bin
 *
 * Sends connect and waits for the reply, sends start with the image's
 * length, acknowledges "erase done", answers every new data request from the
 * image (0xFF past its end) and stops at "upgrade done". Exit status 0 on
 * completion, 1 on usage, 2 on any failure. Timing is the device's to report
 * (kyt-devsim's summary), so both hosts are measured by the same clock.
 *
 * --poll waits in poll() before every read, as a host built on an event
 * loop does: the difference to the default shows what that one extra call
 * per frame costs. */
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

enum {
  CMD_STATUS = 0x00,
  CMD_START = 0x01,
  CMD_ERASE_ACK = 0x02,
  CMD_DATA = 0x03,
  CMD_CONNECT = 0xFF,
  STATUS_ERASE_DONE = 2,
  STATUS_UPGRADE_DONE = 3,
  MAX_CHUNK = 65522,
  RX_MAX = 64
};

static const uint32_t APP_START = 0x08020000u;

static const uint8_t EXTRA[256] = {
    50,  124, 137, 0,   237, 217, 104, 119, 0,   0,   0,   89,  0,   0,   0,   0,
    0,   0,   0,   0,   214, 159, 220, 168, 24,  23,  170, 144, 67,  115, 39,  246,
    185, 104, 237, 244, 222, 212, 9,   254, 230, 28,  28,  132, 221, 232, 11,  153,
    41,  39,  0,   0,   0,   0,   15,  3,   0,   230, 0,   0,   0,   153, 183, 51,
    82,  118, 148, 21,  0,   243, 124, 0,   0,   38,  20,  158, 152, 143, 0,   0,
    0,   106, 49,  22,  143, 140, 5,   150, 0,   231, 183, 63,  54,  0,   0,   0,
    0,   0,   0,   0,   175, 102, 158, 208, 56,  93,  138, 108, 32,  185, 84,  34,
    0,   124, 237, 4,   76,  128, 56,  116, 134, 237, 203, 250, 87,  203, 220, 25,
    226, 46,  29,  223, 85,  6,   229, 203, 1,   0,   0,   0,   0,   0,   0,   0,
    0,   0,   0,   154, 49,  0,   134, 219, 208, 188, 84,  22,  19,  21,  134, 0,
    78,  68,  189, 127, 154, 21,  21,  144, 1,   234, 73,  181, 22,  83,  167, 138,
    234, 240, 47,  189, 52,  0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,
    0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,
    0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,
    0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,
    0,   0,   0,   0,   0,   0,   0,   0,   0,   204, 49,  170, 44,  83,  46,  0,
};

/* The byte step's table, and the same carried through 1-7 more zero bytes,
 * so that the checksum takes eight bytes a round: the host's own work per
 * frame then stays far below what the terminal costs, as a limit should. */
static uint16_t table[8][256];

static void make_table(void) {
  for (unsigned x = 0; x < 256; ++x) {
    uint8_t t = (uint8_t)x;
    t = (uint8_t)(t ^ (t << 4));
    table[0][x] = (uint16_t)((t << 8) ^ (t << 3) ^ (t >> 4));
  }
  for (unsigned k = 1; k < 8; ++k) {
    for (unsigned x = 0; x < 256; ++x) {
      uint16_t prev = table[k - 1][x];
      table[k][x] = (uint16_t)((prev >> 8) ^ table[0][prev & 0xFF]);
    }
  }
}

/* The frame checksum over frame[1 .. count-1], then the sequence's extra byte. */
static uint16_t checksum(const uint8_t *frame, size_t count) {
  uint16_t crc = 0xF00F;
  size_t i = 1;
  for (; i + 8 <= count; i += 8) {
    const uint8_t *p = frame + i;
    crc = (uint16_t)(table[7][p[0] ^ (crc & 0xFF)] ^ table[6][p[1] ^ (crc >> 8)] ^ table[5][p[2]] ^
                     table[4][p[3]] ^ table[3][p[4]] ^ table[2][p[5]] ^ table[1][p[6]] ^
                     table[0][p[7]]);
  }
  for (; i < count; ++i) crc = (uint16_t)((crc >> 8) ^ table[0][(crc ^ frame[i]) & 0xFF]);
  return (uint16_t)((crc >> 8) ^ table[0][(crc ^ EXTRA[frame[5]]) & 0xFF]);
}

static void put32(uint8_t *p, uint32_t v) {
  p[0] = (uint8_t)v;
  p[1] = (uint8_t)(v >> 8);
  p[2] = (uint8_t)(v >> 16);
  p[3] = (uint8_t)(v >> 24);
}

static uint32_t get32(const uint8_t *p) {
  return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

static int fd = -1;
static int use_poll = 0;
static uint8_t tx[10 + 4 + MAX_CHUNK];

static int write_all(const uint8_t *p, size_t n) {
  while (n > 0) {
    ssize_t w = write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    p += w;
    n -= (size_t)w;
  }
  return 0;
}

/* Finishes the frame in tx with an n-byte payload and writes it. */
static int send_frame(uint8_t command, size_t n) {
  tx[0] = 0xFE;
  tx[1] = 0x55;
  tx[2] = 0xAA;
  tx[3] = 0xFD;
  tx[4] = command;
  tx[5] = 0;
  tx[6] = (uint8_t)n;
  tx[7] = (uint8_t)(n >> 8);
  uint16_t crc = checksum(tx, 8 + n);
  tx[8 + n] = (uint8_t)crc;
  tx[9 + n] = (uint8_t)(crc >> 8);
  return write_all(tx, 10 + n);
}

/* Received bytes not yet parsed. */
static uint8_t rx[4096];
static size_t rx_have;

/* Reads until one whole frame with a good checksum is at the front of rx;
 * copies it to frame and returns its payload length, or -1 on a read error. */
static int read_frame(uint8_t *frame) {
  for (;;) {
    size_t at = 0;
    while (at + 8 <= rx_have) {
      if (rx[at] != 0xFE || rx[at + 1] != 0x55 || rx[at + 2] != 0xAA || rx[at + 3] != 0xFD) {
        ++at;
        continue;
      }
      size_t n = (size_t)rx[at + 6] | (size_t)rx[at + 7] << 8;
      if (n > RX_MAX) {
        ++at;
        continue;
      }
      if (at + 10 + n > rx_have) break;
      uint16_t want = (uint16_t)(rx[at + 8 + n] | rx[at + 9 + n] << 8);
      if (checksum(rx + at, 8 + n) != want) {
        ++at;
        continue;
      }
      memcpy(frame, rx + at, 10 + n);
      at += 10 + n;
      memmove(rx, rx + at, rx_have - at);
      rx_have -= at;
      return (int)n;
    }
    memmove(rx, rx + at, rx_have - at);
    rx_have -= at;
    if (use_poll) {
      struct pollfd p = {fd, POLLIN, 0};
      if (poll(&p, 1, -1) < 0) {
        if (errno == EINTR) continue;
        return -1;
      }
    }
    ssize_t r = read(fd, rx + rx_have, sizeof rx - rx_have);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return -1;
    rx_have += (size_t)r;
  }
}

int main(int argc, char **argv) {
  if (argc == 4 && strcmp(argv[1], "--poll") == 0) {
    use_poll = 1;
    --argc;
    ++argv;
  }
  if (argc != 3) {
    fprintf(stderr, "usage: pty_host [--poll] TERMINAL IMAGE.bin\n");
    return 1;
  }
  FILE *f = fopen(argv[2], "rb");
  if (f == NULL) {
    fprintf(stderr, "pty_host: cannot read %s: %s\n", argv[2], strerror(errno));
    return 2;
  }
  struct stat st;
  if (fstat(fileno(f), &st) != 0 || st.st_size <= 0 || st.st_size > 0xA00000) {
    fprintf(stderr, "pty_host: %s is empty or larger than 10 MiB\n", argv[2]);
    return 2;
  }
  uint32_t length = (uint32_t)st.st_size;
  uint8_t *image = malloc(length);
  if (image == NULL || fread(image, 1, length, f) != length) {
    fprintf(stderr, "pty_host: cannot read %s\n", argv[2]);
    return 2;
  }
  fclose(f);
  make_table();

  fd = open(argv[1], O_RDWR | O_NOCTTY);
  if (fd < 0) {
    fprintf(stderr, "pty_host: cannot open %s: %s\n", argv[1], strerror(errno));
    return 2;
  }
  struct termios tio;
  if (tcgetattr(fd, &tio) == 0) {
    cfmakeraw(&tio);
    cfsetspeed(&tio, B115200);
    tcsetattr(fd, TCSANOW, &tio);
  }

  uint8_t frame[10 + RX_MAX];
  tx[8] = 0;
  if (send_frame(CMD_CONNECT, 1) != 0) goto io_error;
  for (;;) {
    if (read_frame(frame) < 0) goto io_error;
    if (frame[4] == CMD_CONNECT) break;
  }

  put32(tx + 8, length);
  put32(tx + 12, APP_START);
  if (send_frame(CMD_START, 8) != 0) goto io_error;

  int last_status = 0xFF, last_request = 0xFF;
  unsigned long requests = 0;
  for (;;) {
    int n = read_frame(frame);
    if (n < 0) goto io_error;
    int sequence = frame[5];
    if (frame[4] == CMD_STATUS && n == 4) {
      int repeat = sequence == last_status;
      last_status = sequence;
      if (repeat) continue;
      uint32_t code = get32(frame + 8);
      if (code == STATUS_ERASE_DONE) {
        tx[8] = 0;
        if (send_frame(CMD_ERASE_ACK, 1) != 0) goto io_error;
      } else if (code == STATUS_UPGRADE_DONE) {
        break;
      }
    } else if (frame[4] == CMD_DATA && n == 8) {
      int repeat = sequence == last_request;
      last_request = sequence;
      if (repeat) continue;
      uint32_t offset = get32(frame + 8);
      uint32_t size = get32(frame + 12);
      if (offset >= length || size > MAX_CHUNK) continue;
      uint32_t have = length - offset < size ? length - offset : size;
      put32(tx + 8, offset);
      memcpy(tx + 12, image + offset, have);
      memset(tx + 12 + have, 0xFF, size - have);
      if (send_frame(CMD_DATA, 4 + (size_t)size) != 0) goto io_error;
      ++requests;
    }
  }
  printf("pty_host: upgrade done, %u bytes, %lu requests answered\n", length, requests);
  close(fd);
  free(image);
  return 0;

io_error:
  fprintf(stderr, "pty_host: %s: %s\n", argv[1], errno != 0 ? strerror(errno) : "terminal closed");
  return 2;
}
