#!/usr/bin/env python3
"""Writes the seed inputs of every fuzz target into fuzz/corpus/<target>/seed-*.

The seeds are the files the tests use and the examples of the file formats;
the rest of each corpus is what fuzzing found and `scripts/fuzz.sh` merged in
(FUZZ_MERGE=1). Run it again after changing a seed; it replaces seed-* only.
"""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))

EXAMPLE = b"primarywan=1\nsecondarywan=2\nsecActivewan=0\nqosEnable=1\nipv6Ena=1\nwanlteEna=0\nwanphy=3\n"

SYSCFG = {
    "example": EXAMPLE,
    "extremes": b"primarywan=-7\nsecondarywan=-2147483648\nsecActivewan=255\nqosEnable=2\nipv6Ena=0\n"
                b"wanlteEna=128\nwanphy=2147483647\n",
    "empty": b"",
    "comment-blank": b"# wanphy=5\n\n",
    "any-order": b"wanphy=3\nprimarywan=1\n",
    "unknown-keys": b"foo=1\nwanphy2=4\nprimary=6\n",
    "repeated": b"wanphy=1\nwanphy=2\nwanphy=3\n",
    "leading-equals": b"==wanphy=5\n",
    "equals-run": b"wanphy===6\nwanphy=7=8\n",
    "no-value": b"wanphy=\n===\n=\nwanphy\n",
    "case-and-blanks": b"Wanphy=9\nPRIMARYWAN=9\n wanphy=9\nwanphy =9\n",
    "atoi": b"wanphy= -12abc\nprimarywan=+8\nsecondarywan=abc\nqosEnable=99999999999999999999\n",
    "switches": b"secActivewan=0\nqosEnable=2\nipv6Ena=x\nwanlteEna=-1\n",
    "crlf": b"wanphy=4\r\nprimarywan=5\r\n",
    "no-final-newline": b"primarywan=2\nwanphy=8",
    "long-lines": b"primarywan=" + b" " * 200 + b"42\n#" + b"x" * 79 + b"wanphy=6\nfoo=" + b"y" * 76
                  + b"wanphy=6\nsecActivewan=0\n",
    "nul": b"wanphy=5\x00junk\n\x00primarywan=3\n",
}

CPUINFO = {
    "varnok": b"system type\t\t: VARNOK SoC\nprocessor\t: 0\ncpu model\t\t: MIPS 34Kc V5.8\n",
    "morvik": b"MORVIK\n",
    "tansek": b"TANSEK rev 2\n",
    "rundal": b"RUNDAL\n",
    "feskor": b"FESKOR",
    "order": b"MORVIK VARNOK\nFESKOR TANSEK\n",
    "feskor-pelko": b"FESKOR Pelko\n",
    "pelko-tenth": b"line\n" * 9 + b"vendor Pelko\n",
    "later-line": b"cpu model\nVARNOK\n",
    "case": b"varnok Varnok pelko\n",
    "none": b"processor : 0\nmodel : x\n",
    "empty": b"",
    "at-255": b"x" * 249 + b"VARNOK\n",
    "across-255": b"x" * 250 + b"VARNOK\n",
    "past-255": b"x" * 255 + b"VARNOK Pelko\n",
    "nul": b"sys\x00VARNOK\nPelko\n",
}

MODULES_FILE = (b"kvostat_noIRQ 16384 0 - Live 0x00000000\n\n   l2nat 4096 1 ofl_api, Live 0x00000000\n"
                b"l2nat 4096 1 - Live 0x00000000\nofl_api\n" + b"x" * 999 + b"wlink_rxfw 1 0 - Live 0x0\n")
MODULES = {
    "noirq": (b"kvostat_noIRQ", MODULES_FILE),
    "noirq-ko": (b"kvostat_noIRQ.ko", MODULES_FILE),
    "prefix": (b"kvostat", MODULES_FILE),
    "longer": (b"kvostat_noIRQx", MODULES_FILE),
    "indented": (b"l2nat", MODULES_FILE),
    "no-blank": (b"ofl_api", MODULES_FILE),
    "empty-name": (b"", MODULES_FILE),
    "tail-of-long-line": (b"wlink_rxfw", MODULES_FILE),
    "too-long": (b"kvostat_noIRQ" + b"_" * 57, MODULES_FILE),
    "ko-inside": (b"ofl.kox", b"ofl. 1 0 - Live 0x0\n"),
    "twice": (b"osm_eth_drv", b"osm_eth_drv 1 0 - Live 0x0\nosm_eth_drv 2 0 - Live 0x0\n"),
    "empty-file": (b"ofl_api", b""),
    "nul": (b"ofl_api", b"of\x00l_api 1\nofl_api\x00 1\nofl_api 2\n"),
}

REGISTRY_FILE = b"LAN=1\nWIFI5G2=2\n\n# set by wps\nfoo bar baz\nVDSL1=4\n"
REGISTRY = {
    "first-report": (1, b"LAN", b""),
    "in-place": (0, b"LAN", b"A=1\nLAN=1\nB=2\n"),
    "append": (5, b"LAN", b"A=1\n"),
    "prefix-key": (1, b"WIFI5", b"WIFI5G2=2\n"),
    "longer-key": (4, b"WIFI5G2", b"WIFI5=1\n"),
    "no-equals": (2, b"LAN", b"LAN\nLAN 1\nLANX=1\n"),
    "foreign": (3, b"LAN", REGISTRY_FILE),
    "no-final-newline": (3, b"B", b"A=1\nB=2"),
    "every-line": (9, b"A", b"A=1\nB=0\nA=2\n"),
    "negative": (-3, b"K", b""),
    "value-text": (1, b"A", b"A==7=x\nA=5=6\nA=\nA="),
    "long-lines": (0, b"LAN", b"a\n" + b"y" * 254 + b"\n" + b"x" * 255 + b"\n" + b"z" * 256 + b"\n" + b"r" * 1000
                   + b"\nLAN=1\n"),
    "key-after-255": (1, b"LAN", b"x" * 255 + b"LAN=7\nLAN=8\n"),
    "long-key-line": (4, b"LAN", b"LAN=" + b"p" * 1000 + b"\nB=1\n"),
    "long-key": (-2147483648, b"k" * 242, b"A=1\n"),
    "too-long-key": (-2147483648, b"k" * 243, b"A=1\n"),
    "bad-keys": (7, b"A=B", b"A=B=1\n=3\n"),
    "newline-key": (7, b"LAN=9\nWAN", b"LAN=1\n"),
    "nul": (5, b"LAN", b"x\x00y\nLAN=1\n\x00LAN=2\n"),
}


def write(target, name, data):
    d = os.path.join(HERE, "corpus", target)
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, "seed-" + name), "wb") as f:
        f.write(data)


def main():
    for target in ("syscfg", "platform", "modules", "registry"):
        d = os.path.join(HERE, "corpus", target)
        if os.path.isdir(d):
            for f in os.listdir(d):
                if f.startswith("seed-"):
                    os.remove(os.path.join(d, f))
    for name, text in SYSCFG.items():
        write("syscfg", name, text)
    for name, text in CPUINFO.items():
        write("platform", name, text)
    for name, (module, text) in MODULES.items():
        write("modules", name, module + b"\x00" + text)
    for name, (value, key, text) in REGISTRY.items():
        # The value in the fuzzer's own byte order.
        write("registry", name, struct.pack("=i", value) + key + b"\x00" + text)


if __name__ == "__main__":
    main()
