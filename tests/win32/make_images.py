#!/usr/bin/env python3
"""Writes one small image per upgrade mode into OUTDIR for the Wine end-to-end
tests: mostly blank (0xFF) blocks, so that they pass quickly at real pacing.

  fw.qlb    firmware: 64-byte header, payload, CRC-32 trailer; 192 blocks from
            0x20000, two with data
  boot.qlb  boot loader and firmware: 4 blocks, two with data
  mod.exx   module: 256 KiB, first block with data, last byte not blank
  chan.qlu  channel data: two blocks and 1000 bytes, all data
  画像-Ω.qlu the same under a name outside every ANSI code page
  folder.qlu a folder, which is no image
"""
import os
import struct
import sys
import zlib

BLOCK = 8192
HEADER = 64
TRAILER = 4
FIRMWARE_FIRST = 0x20000
FIRMWARE_CRC_LENGTH = 0x180000
MODULE_CRC_LENGTH = 0x40000


def blank_with_data(size, blocks):
    data = bytearray(b"\xff" * size)
    for b in blocks:
        start = b * BLOCK
        text = b"T42RM test image block %d " % b
        for i in range(start, min(start + BLOCK, size)):
            data[i] = text[(i - start) % len(text)]
    return data


def qlb_from_staged(staged):
    # Staging puts 0xFF where the header and trailer were: the payload is the
    # staged image without its last 68 bytes.
    body = bytes(b"T42RM test firmware".ljust(HEADER, b"\0")) + bytes(staged[: len(staged) - HEADER - TRAILER])
    return body + struct.pack("<I", zlib.crc32(body) & 0xFFFFFFFF)


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    first = FIRMWARE_FIRST // BLOCK
    images = {
        "fw.qlb": qlb_from_staged(blank_with_data(FIRMWARE_FIRST + FIRMWARE_CRC_LENGTH, [first, first + 100])),
        "boot.qlb": qlb_from_staged(blank_with_data(4 * BLOCK, [0, 2])),
        "chan.qlu": bytes(blank_with_data(2 * BLOCK + 1000, [0, 1, 2])),
    }
    module = blank_with_data(MODULE_CRC_LENGTH, [0])
    module[-1] = 0x12
    images["mod.exx"] = bytes(module)
    images["画像-Ω.qlu"] = images["chan.qlu"]
    os.makedirs(os.path.join(out, "folder.qlu"), exist_ok=True)
    for name, data in images.items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
