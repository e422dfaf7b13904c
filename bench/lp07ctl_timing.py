#!/usr/bin/env python3
"""lp07ctl from exec to exit on the virtual pedal, against its reference.

The reference of a command is `lp07ctl --version` from exec to exit (start-up
and tear-down of the program) plus 1 ms per 64-byte transfer the command needs
on a full-speed interrupt endpoint (each frame of either direction takes
ceil(length / 63) transfers: one byte of every transfer is the count byte).
The figure is the ratio of the command's median to that reference; the target
is at most 1.3. Prints figures, asserts nothing.

usage: lp07ctl_timing.py LP07CTL LIBVPEDAL [RUNS]
"""
import json
import math
import os
import struct
import subprocess
import sys
import tempfile


def write_ir(path):
    # 100 ms of a decaying 24-bit mono impulse at 48 kHz.
    n = 4800
    data = bytearray()
    for i in range(n):
        v = int(6000000 * math.exp(-i / 300.0) * math.cos(i * 0.05))
        data += struct.pack("<i", v)[:3]
    fmt = struct.pack("<HHIIHH", 1, 1, 48000, 48000 * 3, 3, 24)
    with open(path, "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", 4 + 8 + len(fmt) + 8 + len(data)) + b"WAVE")
        f.write(b"fmt " + struct.pack("<I", len(fmt)) + fmt)
        f.write(b"data" + struct.pack("<I", len(data)) + bytes(data))


def transfers(ctl, args, env, work):
    log = os.path.join(work, "count.jsonl")
    if os.path.exists(log):
        os.remove(log)
    subprocess.run([ctl] + args, env=dict(env, VPEDAL_LOG=log), stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, check=True)
    count = 0
    with open(log) as f:
        for line in f:
            entry = json.loads(line)
            if "dir" in entry:
                count += math.ceil(len(entry["hex"]) // 2 / 63)
    return count


def main():
    ctl, vpedal = sys.argv[1], sys.argv[2]
    runs = sys.argv[3] if len(sys.argv) > 3 else "20"
    work = tempfile.mkdtemp(prefix="lp07ctl-bench.")
    ir = os.path.join(work, "room.wav")
    write_ir(ir)
    # The imports' slot record goes to the scratch folder, not the user's; it
    # starts empty and grows by one entry a run, as a user's would.
    env = dict(os.environ, LD_PRELOAD=vpedal, VPEDAL_TIMING="fullspeed",
               VPEDAL_STATE=os.path.join(work, "pedal.json"), XDG_DATA_HOME=os.path.join(work, "data"))
    commands = {"version": ["--version"], "status": ["status"], "import": ["import", "1", ir]}
    needed = {name: transfers(ctl, args, env, work) for name, args in commands.items() if name != "version"}

    report = os.path.join(work, "hyperfine.json")
    subprocess.run(["hyperfine", "-N", "--style", "none", "-w", "3", "-r", runs, "--export-json", report]
                   + [" ".join([ctl] + args) for args in commands.values()],
                   env=env, stdout=subprocess.DEVNULL, check=True)
    with open(report) as f:
        results = json.load(f)["results"]
    load = os.getloadavg()
    median = {name: r["median"] * 1000 for name, r in zip(commands, results)}
    cpu = {name: (r["user"] + r["system"]) * 1000 for name, r in zip(commands, results)}
    print(f"lp07ctl --version: {median['version']:.1f} ms (median of {runs}, exec to exit, "
          f"cpu {cpu['version']:.1f} ms)")
    for name in ("status", "import"):
        reference = median["version"] + needed[name]
        print(f"lp07ctl {name:6}: {median[name]:6.1f} ms, reference {reference:6.1f} ms "
              f"(--version + {needed[name]} transfers x 1 ms): {median[name] / reference:.2f}x "
              f"(target <= 1.30x; cpu {cpu[name]:.1f} ms)")
    print(f"load average {load[0]:.2f} {load[1]:.2f} {load[2]:.2f} on {os.cpu_count()} cores")


if __name__ == "__main__":
    main()
