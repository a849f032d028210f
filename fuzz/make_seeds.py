#!/usr/bin/env python3
"""Writes the seed corpora under fuzz/seeds/<target>/: the examples and their packed forms, the
container and header cases of the tests, parameter streams for every service, option
declarations, the expression texts of the tests, and packed data of each method.

Usage: fuzz/make_seeds.py BUILD_DIR   (a normal build: the examples, trob-link and trob-pack)
"""
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SEEDS = os.path.join(ROOT, "fuzz", "seeds")


# --- parameter streams -------------------------------------------------------------------------

class Stream:
    """Nibbles, two to a byte, high nibble first. Raw bytes start at the first byte none of whose
    nibbles is used; the free low nibble in front of them is the first read after them."""

    def __init__(self):
        self.b = bytearray()
        self.half = False
        self.spare = -1

    def nib(self, *vs):
        for v in vs:
            v &= 15
            if self.spare >= 0:
                self.b[self.spare] |= v
                self.spare = -1
            elif self.half:
                self.b[-1] |= v
                self.half = False
            else:
                self.b.append(v << 4)
                self.half = True
        return self

    def plain(self, v, length):
        bits = 3 * length
        code = (((1 << (length - 1)) - 1) << 1) << bits | (v & ((1 << bits) - 1))
        return self.nib(*[(code >> (4 * i)) & 15 for i in range(length - 1, -1, -1)])

    def num(self, v):
        """A value as every service reads it, whatever its hint."""
        v &= 0xFFFFFFFF
        length = next((n for n in range(1, 9) if v < (6 if n == 1 else 1 << (3 * n))), 0)
        if length == 0:
            return self.nib(7, 4, *[(v >> (4 * i)) & 15 for i in (1, 0, 3, 2, 5, 4, 7, 6)])
        shorthand = (length == 2 and 60 <= v <= 63) or (length == 3 and 496 <= v <= 511) or \
            (length == 4 and 4032 <= v <= 4037)
        return self.plain(v, length + 1 if shorthand else length)

    def reg(self, index):
        """A register index as getreg32idx reads it (EAX to EDI, frame words up to 47)."""
        if index in (6, 7):
            return self.nib(8, index)
        return self.num(index)

    def ref(self, index):
        return self.nib(6).reg(index)

    def raw(self, data):
        if self.half:
            if self.spare < 0:
                self.spare = len(self.b) - 1
            self.half = False
        self.b += data
        return self

    def end(self):
        """Ends a call: the application resumes at the next whole byte."""
        self.half = False
        self.spare = -1
        return self

    def bytes(self):
        return bytes(self.b)


GROUP = 0xFFFFFF


def group(s, sub):
    return s.end().num(GROUP).num(sub)


# Registers of the service targets: offsets into the data, which starts with the stream.
DATA_AT = 0x200
NAME_OUT, NAME_IN, TEXT, BUFFER, PACKED = 0x200, 0x210, 0x220, 0x300, 0x400
REGISTERS = [NAME_OUT, TEXT, BUFFER, PACKED, 0, TEXT]  # EAX ECX EDX EBX EBP ESI
ADDRESS_MASK = 0x2F


def service_data(stream, packed=b""):
    """The stream, then the data the registers point at."""
    if len(stream) > DATA_AT:
        raise ValueError("stream too long")
    d = bytearray(PACKED)
    d[:len(stream)] = stream
    for at, text in [(NAME_OUT, b"out\0"), (NAME_IN, b"in\0"), (TEXT, b"Hello, fuzz\n\0")]:
        d[at:at + len(text)] = text
    return bytes(d) + packed


def registers():
    return b"".join(struct.pack("<I", r) for r in REGISTERS) + bytes([ADDRESS_MASK])


def service_streams(packed):
    """One stream per service, and a few chains; (name, stream bytes)."""
    out = []

    def add(name, s):
        out.append((name, s.bytes()))

    add("print-inline", Stream().num(5).num(0).num(2).raw(b"Hi").num(4).num(0))
    add("print-esi", Stream().nib(5, 3, 8, 6).num(0))
    add("print-chars", Stream().nib(5, 0, 3).raw(b"\x10\x1f\n"))
    add("print-packed-high-bits", Stream().num(5).num(0).num(9).raw(b"\xc1abcdef\x81g"))
    add("exit-1000", Stream().num(4).num(3).num(1000))
    add("exit-bad", Stream().num(4).num(2))
    add("batch", Stream().num(3).num(0).num(0).num(5).num(0).num(1).raw(b"x").num(3))
    s = Stream()
    group(s, 3).num(24).num(4).num(3).reg(0)               # open "out" for writing in slot 4
    group(s, 4).num(1).num(4).num(0).num(5).reg(1)         # write the text at ECX
    group(s, 4).num(3).num(4).num(2).num(5).reg(1)         # write 5 bytes, checked
    group(s, 2).num(0).num(4)                               # close
    group(s, 3).num(0).num(5).num(3).reg(0)                # open "out" for reading in slot 5
    group(s, 4).num(0).num(5).num(2).num(64).num(5).reg(2)  # read 64 bytes to EDX, count to EBP
    group(s, 4).num(0).num(5).num(3).num(16).reg(2)        # read a text of 15
    s.end().nib(5, 3, 2)                                    # print it
    add("files-write-read", s)
    s = Stream()
    group(s, 3).num(24).num(4).num(3).reg(0)
    group(s, 4).num(1).num(4).num(2).num(len(packed)).num(5).reg(3)  # the packed data at EBX
    group(s, 2).num(0).num(4)
    group(s, 3).num(0).num(6).num(3).reg(0)
    group(s, 4).num(2).num(6).num(2).num(200).num(5).reg(2)
    add("files-packed-read", s)
    add("open-missing", group(Stream(), 3).num(0).num(4).num(3).reg(5))
    add("fclose-bad-slot", group(Stream(), 2).num(0).num(64))
    add("getcmdlin", group(Stream(), 1).num(0).num(3).num(64).reg(2))
    add("getcmdlin-counted", group(Stream(), 1).num(0).num(2).num(64).num(5).reg(2))
    add("zib-size", group(Stream(), 7).num(1).reg(3).num(5))
    add("zib-unpack", group(Stream(), 7).num(2).num(len(packed)).reg(3).reg(2).num(5))
    add("zib-rjc", group(Stream(), 7).num(3).num(1).num(2).num(64).reg(1).num(0).num(0)
        .num(64).num(5))
    add("alloc", group(Stream(), 8).num(0).num(100).num(5))
    add("alloc-huge", group(Stream(), 8).num(0).num(0x7FFFFFFF).num(5))
    add("ignore-three", group(Stream(), 9).num(1).num(2).num(3))
    add("sleep", group(Stream(), 10).num(0).num(22).num(1))
    add("inkey-poll", group(Stream(), 11).num(2).reg(0))
    add("inkey-wait", group(Stream(), 11).num(3).reg(0).nib(5, 5, 1, 6, 0xB, 8))
    add("console", group(Stream(), 12).num(1).num(3).num(4).num(2).num(14).num(1).num(3)
        .num(4).num(80).num(25).num(0))
    add("time", group(Stream(), 13).num(0).reg(5))
    add("sequence-from-memory", Stream().num(5).num(2).num(5).reg(1))
    add("sequence-words", Stream().num(5).nib(5).ref(488).num(0).nib(5).num(2).num(2)
        .raw(b"\0\0A\0B\0"))
    add("query-count", Stream().num(6).num(62).num(1).reg(0))
    add("query-usage", Stream().num(6).num(63))
    add("byte-registers", Stream().num(5).num(0).num(2).nib(6, 0xB, 8, 6, 0xB, 0xC))
    return out


def declarations():
    """Option declarations, as the stream after function code 6 (the options target)."""
    out = []

    def option(s, flags, name, typ, usage=b""):
        s.num(flags).num(len(name) - 1).raw(name).num(typ)
        return s.num(len(usage)).raw(usage)

    s = Stream().nib(5).num(0).num(8).num(13).num(7)
    option(s, 1, b"size", 1, b"bytes")
    option(s, 1, b"-v", 2).num(4)
    s.end().num(6).num(1).num(0).num(3).num(64).reg(2)  # query the value of option 1
    s.end().num(6).num(61).num(2).num(0)                 # print option 2's value
    out.append(("conv", s.bytes(), [b"conv", b"in:a", b"out:b", b"size:4k", b"-v"]))
    s = Stream().nib(5, 5)
    option(s, 3, b"name", 3, b"\x01=text")
    option(s, 2, b"n", 1).num(4)
    s.end().num(6).num(62).num(1).reg(0)
    out.append(("repeatable", s.bytes(), [b"app", b"name:x", b"name:y y", b"n:1+2*3", b"-usage"]))
    s = Stream().nib(5).num(1)
    option(s, 0, b"flag", 2, b"\x1f")
    option(s, 0, b"count", 1).num(4)
    out.append(("required-missing", s.bytes(), [b"/bin/app", b"-efv01-noadc", b"p1", b"p::2"]))
    out.append(("too-many", Stream().nib(5, 5).num(4).bytes(), [b"app"] + [b"x"] * 260))
    return out


# --- files -------------------------------------------------------------------------------------

def write(target, name, data):
    d = os.path.join(SEEDS, target)
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, name), "wb") as f:
        f.write(data)


def run(*args):
    subprocess.run(args, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def packed_forms(build, tmp, data, name):
    """trob-pack's output for `data` by method and variant; (label, bytes)."""
    pack = os.path.join(build, "tools", "trob-pack")
    src = os.path.join(tmp, name)
    with open(src, "wb") as f:
        f.write(data)
    forms = []
    for label, opts in [("83", ["--method=83"]), ("85", ["--method=85"]),
                        ("89v1", ["--method=89", "--variant=1"]),
                        ("89v5", ["--method=89", "--variant=5"]),
                        ("89v9", ["--method=89", "--variant=9", "--lc=0", "--pb=0"])]:
        dst = os.path.join(tmp, name + "." + label)
        run(pack, "-q", "-k", "-f", *opts, "-o", dst, src)
        forms.append((label, open(dst, "rb").read()))
    return forms


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    build = os.path.abspath(sys.argv[1])
    shutil.rmtree(SEEDS, ignore_errors=True)
    tmp = tempfile.mkdtemp()
    try:
        text = b"packed data: " + b"the quick brown fox jumps over the lazy dog. " * 4

        # unpack: the whole packed data (mode 5), and generated headers over short bodies.
        packed = packed_forms(build, tmp, text, "text")
        for label, p in packed:
            write("unpack", "text-" + label, b"\x05" + p)
        for mode in range(5):
            write("unpack", "generated-%d" % mode, bytes([mode, 40, 0]) + packed[0][1][-40:])

        # startup: the examples, their packed and short packed forms, the long form, and the
        # container cases of the tests.
        examples = os.path.join(build, "examples")
        pack = os.path.join(build, "tools", "trob-pack")
        link = os.path.join(build, "tools", "trob-link")
        for f in sorted(os.listdir(examples)):
            if not f.endswith(".v01"):
                continue
            name = f[:-4]
            app = open(os.path.join(examples, f), "rb").read()
            write("startup", name, app)
            for opt, label in [("--app", "packed"), ("--app-short", "short")]:
                dst = os.path.join(tmp, name + "." + label)
                shutil.copy(os.path.join(examples, f), dst)
                run(pack, "-q", "-f", opt, dst)
                write("startup", name + "-" + label, open(dst, "rb").read())
        hello = os.path.join(examples, "hello.bin")
        data = os.path.join(tmp, "data.bin")
        with open(data, "wb") as f:
            f.write(b"\x10\0\0\0data image words\0\0\0\0")
        long_app = os.path.join(tmp, "long.v01")
        run(link, "--long", "--data", data, "--entry", "0", "--code-fixups", "data:0",
            "--data-fixups", "code:0", "-o", long_app, hello)
        write("startup", "long-form", open(long_app, "rb").read())
        for i, c in enumerate([b"\x56\x01\x00", b"MZ\0", b"\x56\x01\x70\x14\x05",
                               b"\x56\x01\x70\x11\x05\x00\x00", b"\x56\x01\x0c\xff\x16\x40"]):
            write("startup", "container-%d" % i, c)

        # params and c_api: one stream per service; options: declarations with arguments.
        for name, s in service_streams(packed[0][1]):
            data = service_data(s, packed[0][1])
            write("params", name, bytes([24]) + bytes(range(24)) + registers() + data)
            write("c_api", name, b"\x04" + b"x" + registers() + data)
        for name, s, args in declarations():
            a = b"\0".join(args)
            write("options", name, struct.pack("<H", len(a)) + a + registers() +
                  service_data(s))

        # expression: every quoted text of the expression tests.
        src = open(os.path.join(ROOT, "tests", "options", "expression_test.cpp")).read()
        texts = sorted(set(re.findall(r'\{"([^"\\]*)",', src)))
        for i, t in enumerate(texts):
            write("expression", "test-%03d" % i, t.encode())
    finally:
        shutil.rmtree(tmp)


if __name__ == "__main__":
    main()
