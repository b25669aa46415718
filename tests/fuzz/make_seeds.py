#!/usr/bin/env python3
"""Writes the starting seeds of every deliverable's fuzzer into
tests/fuzz/corpus/<Source>/ (the
deliverable's file name in plugins/). Each seed is a small program in the byte
language plugmain_fuzzer.cpp reads (see the operations there); the same
programs suit every deliverable. Seeds already there (crash inputs kept as
regression seeds) are left alone."""
import os
import struct
import sys

CREATE, SET, IN_PLACE, IN_PLACE_MANY, COPY, MULTI, READ, RELEASE, THREADS = range(9)


def word(v):
    return struct.pack('<I', v & 0xFFFFFFFF)


def fbits(x):
    return struct.unpack('<I', struct.pack('<f', x))[0]


def create(w, h, depth32=True, orientation=1):
    return bytes([CREATE, w - 1, h - 1, 0, 2 if depth32 else 1, 0, orientation])


def set_param(index, value, which=0):
    # kind 1: raw float bits
    return bytes([SET, which, 0, index, 1]) + word(fbits(value))


def pixels(seed):
    return bytes([2]) + word(seed)


def in_place(which=0, seed=1):
    return bytes([IN_PLACE, which]) + pixels(seed)


def in_place_many(count, which=0):
    return bytes([IN_PLACE_MANY, count - 2, which]) + b''.join(pixels(s) for s in range(count))


def copy(which=0, inputs=1):
    return bytes([COPY, which, inputs]) + b''.join(pixels(s) for s in range(5)) + bytes([1])


def record(bpp_same=True, alias=False, aux=0):
    # format packed, width and height of the instance, pixel size of the
    # instance (or 1), own buffer (or the previous record's), aux kind.
    out = bytes([0, 0, 0, 1 if bpp_same else 0])
    if not bpp_same:
        out += bytes([1])  # pixel size table entry 1 -> 1 byte
    out += bytes([7, 0]) if alias else bytes([0]) + pixels(9)
    return out + bytes([aux]) + (bytes([40]) if aux == 2 else b'') + bytes([0])


def multi(which=0, alias=False, spare_outputs=0):
    out = bytes([MULTI, which, 1, 1, 1])  # not the own set; one input, one output
    out += bytes([4]) + record()          # input slot 0: new record
    out += bytes([0] * 15)
    out += bytes([4]) + record(alias=alias, aux=1 if alias else 0)
    for i in range(15):
        out += bytes([4]) + record(aux=2) if i < spare_outputs else bytes([0])
    return out


def read_back(index, which=0):
    return bytes([READ, which, 0, index])


def release(which=0):
    return bytes([RELEASE, which])


SPECIAL_NAN, SPECIAL_INF = 0, 2


def seeds():
    yield 'in-place-and-copy-32', bytes([1]) + create(32, 24) + in_place() + in_place_many(12) + copy() + \
        read_back(0) + release()
    yield 'hostile-parameters-24', bytes([0]) + create(17, 9, depth32=False) + \
        b''.join(set_param(i, v) for i, v in enumerate([2.0, -1.0, 1e30, 0.5, float('nan'), 0.999])) + \
        in_place_many(30) + b''.join(read_back(i) for i in range(6)) + release()
    yield 'frame-set-adopted', bytes([2]) + create(20, 12) + multi() + in_place() + multi(alias=True) + \
        copy() + release()
    yield 'frame-set-spares', bytes([1]) + create(9, 7, depth32=False) + multi(spare_outputs=3) + \
        in_place_many(4) + release()
    yield 'two-instances', bytes([1]) + create(31, 5) + create(6, 33, depth32=False) + in_place(0) + \
        in_place(1) + bytes([THREADS, 2]) + copy(1, 2) + multi(0) + release(1) + in_place_many(8, 0) + release()


def main():
    root = os.path.join(os.path.dirname(os.path.abspath(__file__)), 'corpus')
    names = sys.argv[1:]
    for name in names:
        directory = os.path.join(root, name)
        os.makedirs(directory, exist_ok=True)
        for seed_name, data in seeds():
            with open(os.path.join(directory, seed_name), 'wb') as f:
                f.write(data)


if __name__ == '__main__':
    main()
