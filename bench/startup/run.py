#!/usr/bin/env python3
"""Whole-process start-up time of quorvel against a trivial static program.

Runs `quorvel version`, `quorvel completion bash`, the trivial static program
and the same trivial program linked as quorvel is (shared C library)
alternately, so that the machine's state affects all of them alike. The
process pins itself (and so its children) to one CPU. Three runs in one
sitting; each run's ratio is its median over the static program's median.
Prints min/median/max of the three runs (goal: at most 1.3 for quorvel), for
the wall time and for the CPU time (user plus system) of each process: on a
busy machine the wall time of the longer programs also holds the time other
processes had the CPU, the CPU time does not.

Usage: bench/startup/run.py [BUILD_DIR] [ROUNDS] [CPU]
"""
import os
import statistics
import subprocess
import sys
import time

build = sys.argv[1] if len(sys.argv) > 1 else "build"
rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 300
cpus = sorted(os.sched_getaffinity(0))
cpu = int(sys.argv[3]) if len(sys.argv) > 3 else cpus[-1]
os.sched_setaffinity(0, {cpu})
subprocess.run(["cmake", "--build", build, "--target", "bench"], check=True,
               stdout=subprocess.DEVNULL)
bench = os.path.join(build, "bench")
commands = {
    "trivial (static)": [os.path.join(bench, "bench_startup_trivial")],
    "trivial (shared libc)": [os.path.join(bench, "bench_startup_trivial_shared")],
    "quorvel version": [os.path.join(build, "quorvel"), "version"],
    "quorvel completion bash": [os.path.join(build, "quorvel"), "completion", "bash"],
}
devnull = os.open(os.devnull, os.O_WRONLY)
actions = [(os.POSIX_SPAWN_DUP2, devnull, 1), (os.POSIX_SPAWN_DUP2, devnull, 2)]


def run_once(argv):
    start = time.perf_counter()
    pid = os.posix_spawn(argv[0], argv, os.environ, file_actions=actions)
    _, status, usage = os.wait4(pid, 0)
    elapsed = time.perf_counter() - start
    if status != 0:
        sys.exit(f"{' '.join(argv)} failed with status {status}")
    return elapsed, usage.ru_utime + usage.ru_stime


medians = {name: ([], []) for name in commands}  # wall, CPU
for _ in range(3):
    times = {name: ([], []) for name in commands}
    for _ in range(rounds):
        for name, argv in commands.items():
            wall, cpu_time = run_once(argv)
            times[name][0].append(wall)
            times[name][1].append(cpu_time)
    for name in commands:
        for kind in (0, 1):
            medians[name][kind].append(statistics.median(times[name][kind]))
print(f"pinned to CPU {cpu}; {rounds} rounds a run, 3 runs")
for kind, label in ((0, "wall"), (1, "CPU")):
    base = medians["trivial (static)"][kind]
    for name, runs in medians.items():
        ratios = sorted(m / b for m, b in zip(runs[kind], base))
        ms = sorted(m * 1000 for m in runs[kind])
        print(f"{name:24} {label:4} median ms {ms[0]:6.3f} {ms[1]:6.3f} {ms[2]:6.3f}"
              f"   ratio min/median/max {ratios[0]:4.2f} {ratios[1]:4.2f} {ratios[2]:4.2f}")
