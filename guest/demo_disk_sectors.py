#!/usr/bin/env python3
"""The sectors of the demo disk, in the image's order, for `vorn-disk put` to write from track 0.

Sector 1 of track 0 holds a short welcome text and sector 3 (the information sector) its name,
the track count at byte 38 and the sectors per track at byte 39; every other sector starts with
its own address in ASCII, so that a sector dump shows at once which sector was read. The rest of
each sector is zeros.

Usage: demo_disk_sectors.py TRACKS SECTORS_PER_TRACK OUT
"""
import sys

SECTOR_SIZE = 256
INFO_SECTOR = 3  # on track 0
TRACK_COUNT_BYTE = 38
GEOMETRY_BYTE = 39

WELCOME = (b"vorn demo disk. Mount it with MOUNT demo.dsk 1, then try READ 1 0 1, "
           b"FILL 1 2 5 AA, READ 1 2 5 and EXIT: the changed image is written back.")


def sector(track, number, tracks, sectors_per_track):
    if track == 0 and number == 1:
        return WELCOME.ljust(SECTOR_SIZE, b"\0")
    if track == 0 and number == INFO_SECTOR:
        info = bytearray(b"vorn demo disk info".ljust(SECTOR_SIZE, b"\0"))
        info[TRACK_COUNT_BYTE] = tracks
        info[GEOMETRY_BYTE] = sectors_per_track
        return bytes(info)
    return (b"track %02d sector %02d" % (track, number)).ljust(SECTOR_SIZE, b"\0")


def main():
    if len(sys.argv) != 4:
        sys.exit(__doc__.strip().splitlines()[-1])
    tracks, sectors_per_track = int(sys.argv[1]), int(sys.argv[2])
    with open(sys.argv[3], "wb") as out:
        for track in range(tracks):
            for number in range(1, sectors_per_track + 1):
                out.write(sector(track, number, tracks, sectors_per_track))


main()
