#!/usr/bin/env python3
"""Whole-process start-up time of quorvel against a trivial static program.

Runs `quorvel version`, `quorvel completion bash` and the trivial program
alternately, so that the machine's state affects all of them alike, and
reports the median and the ratio to the trivial program (goal: at most 2).

Usage: bench/startup/run.py [BUILD_DIR] [ROUNDS]
"""
import os
import statistics
import subprocess
import sys
import time

build = sys.argv[1] if len(sys.argv) > 1 else "build"
rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 300
subprocess.run(["cmake", "--build", build, "--target", "bench"], check=True,
               stdout=subprocess.DEVNULL)
commands = {
    "trivial": [os.path.join(build, "bench", "bench_startup_trivial")],
    "quorvel version": [os.path.join(build, "quorvel"), "version"],
    "quorvel completion bash": [os.path.join(build, "quorvel"), "completion", "bash"],
}
times = {name: [] for name in commands}
devnull = subprocess.DEVNULL
for _ in range(rounds):
    for name, argv in commands.items():
        start = time.perf_counter()
        subprocess.run(argv, stdout=devnull, stderr=devnull, check=True)
        times[name].append(time.perf_counter() - start)
base = statistics.median(times["trivial"])
for name, samples in times.items():
    median = statistics.median(samples)
    print(f"{name:26} median {median * 1000:7.3f} ms  ratio {median / base:5.2f}")
