#!/usr/bin/env python3
"""Whole-process start-up figures of the release build.

Start-up time: from starting the program to its log line "event loop running", as a ratio to starting and
ending a trivial C++ program linked with the program's shared libraries, which the loader maps and relocates
as it does the program's (every figure the median of several runs; the ratio to the bare trivial program is
printed too). Memory: the program's resident set once it has
been idle for a while. Each run gets a home and runtime folder of its own, so no running instance interferes.
"""
import os
import signal
import statistics
import subprocess
import sys
import tempfile
import time

RUNS = 10
IDLE_SECONDS = 3


def time_trivial(binary):
    start = time.perf_counter()
    subprocess.run([binary], stdout=subprocess.DEVNULL, check=True)
    return time.perf_counter() - start


def start_program(binary, home):
    env = dict(os.environ, HOME=home, XDG_RUNTIME_DIR=home, XDG_CONFIG_HOME=os.path.join(home, ".config"),
               XDG_DATA_HOME=os.path.join(home, ".local/share"))
    start = time.perf_counter()
    process = subprocess.Popen([binary, "--hidden"], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=env,
                               text=True)
    for line in process.stdout:
        if "event loop running" in line:
            return process, time.perf_counter() - start
    raise RuntimeError("the program ended before its event loop ran")


def resident_kib(pid):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def stop(process):
    process.send_signal(signal.SIGINT)
    try:
        process.wait(timeout=10)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()


def main():
    build = sys.argv[1]
    program = os.path.join(build, "app", "quorvel-desktop")
    trivial = os.path.join(build, "bench", "startup_trivial")
    linked = os.path.join(build, "bench", "startup_trivial_linked")

    trivial_times = [time_trivial(trivial) for _ in range(RUNS)]
    linked_times = [time_trivial(linked) for _ in range(RUNS)]
    program_times = []
    resident = 0
    for run in range(RUNS):
        with tempfile.TemporaryDirectory() as home:
            process, elapsed = start_program(program, home)
            program_times.append(elapsed)
            if run == 0:
                time.sleep(IDLE_SECONDS)
                resident = resident_kib(process.pid)
            stop(process)

    program_median = statistics.median(program_times)
    trivial_median = statistics.median(trivial_times)
    linked_median = statistics.median(linked_times)
    print(f"start-up to event loop:              {program_median * 1000:.1f} ms (median of {RUNS})")
    print(f"trivial program, same libraries:     {linked_median * 1000:.1f} ms (median of {RUNS})")
    print(f"trivial C++ program:                 {trivial_median * 1000:.1f} ms (median of {RUNS})")
    print(f"ratio to the same libraries:         {program_median / linked_median:.2f}")
    print(f"ratio to the trivial program:        {program_median / trivial_median:.2f}")
    print(f"resident memory idle:                {resident / 1024:.1f} MiB")


if __name__ == "__main__":
    main()
