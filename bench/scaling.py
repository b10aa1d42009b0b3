#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""One thread against n threads on the same clip, in interleaved rounds.

Each round runs the tool on one thread (pinned to one core), then on n threads (pinned to n
cores), then on one thread again, each into a new output (the previous one is removed first,
outside the timing), and divides the mean of the two one-thread times by the n-thread time. The
one-thread core moves through the n cores from round to round. On a shared or virtual machine a
core's speed changes from minute to minute, so the runs of a round follow each other and the
median of the rounds' ratios is reported, with their range.

With --independent a round also runs n one-thread encodes of the clip at once, one on each of
the n cores, between the first one-thread run and the n-thread one: n times the one-thread time
over their mean is what the n cores give when nothing is shared but the machine itself (its
caches, memory and power), the ceiling of any way of dividing the work; the n-thread run's
ratio is shown against it.

Usage: bench/scaling.py [--tool build/zabrel] [--threads 8] [--cores 2-9] [--rounds 15]
                        [--independent] [--options "-b 1"] CLIP.wav
"""

import argparse
import os
import shlex
import statistics
import subprocess
import sys
import tempfile
import time


def parse_cores(text):
    cores = []
    for part in text.split(","):
        first, _, last = part.partition("-")
        cores.extend(range(int(first), int(last or first) + 1))
    return cores


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--tool", default="build/zabrel")
    parser.add_argument("--threads", type=int, default=8)
    parser.add_argument("--cores", default="2-9", help="the n-thread runs' cores (taskset -c)")
    parser.add_argument("--rounds", type=int, default=15)
    parser.add_argument("--independent", action="store_true",
                        help="also n one-thread encodes at once, the machine's ceiling")
    parser.add_argument("--options", default="", help="more options for every run")
    parser.add_argument("clip")
    args = parser.parse_args()
    tool = os.path.abspath(args.tool)
    clip = os.path.abspath(args.clip)
    cores = parse_cores(args.cores)
    if len(cores) < args.threads:
        sys.exit(f"--cores gives {len(cores)} cores for {args.threads} threads")
    extra = shlex.split(args.options)

    # An empty directory of its own: the tool looks through the output's directory for the
    # temporary files of killed runs.
    with tempfile.TemporaryDirectory() as work:
        output = os.path.join(work, "out.mp3")

        def command(threads, cpus, out):
            if os.path.exists(out):
                os.remove(out)
            return ["taskset", "-c", cpus, tool, "-threads", str(threads), "-quiet", *extra,
                    clip, "-o", out]

        def run(threads, cpus):
            start = time.perf_counter()
            subprocess.run(command(threads, cpus, output), check=True)
            return time.perf_counter() - start

        def run_independent():
            # Each its own output directory: a run's clean-up of stale temporary files must not
            # meet another run's.
            outs = [os.path.join(work, f"one{c}", "out.mp3") for c in cores[:args.threads]]
            for out in outs:
                os.makedirs(os.path.dirname(out), exist_ok=True)
            started = []
            for c, out in zip(cores, outs):
                started.append((time.perf_counter(), subprocess.Popen(command(1, str(c), out))))
            times = []
            for start, process in started:
                if process.wait() != 0:
                    sys.exit("an independent run failed")
                times.append(time.perf_counter() - start)
            return times

        many = ",".join(map(str, cores))
        run(1, str(cores[0]))  # the clip and the tool into the page cache
        run(args.threads, many)
        one, several, ratios, ceilings = [], [], [], []
        for r in range(args.rounds):
            core = str(cores[r % len(cores)])
            first = run(1, core)
            apart = run_independent() if args.independent else None
            n = run(args.threads, many)
            second = run(1, core)
            mean = (first + second) / 2
            one.append(mean)
            several.append(n)
            ratios.append(mean / n)
            line = (f"round {r + 1:2}: 1 thread (core {core}) {first:.3f} s, {second:.3f} s; "
                    f"{args.threads} threads {n * 1000:.1f} ms; ratio {mean / n:.2f}")
            if apart:
                ceiling = args.threads * mean / statistics.mean(apart)
                ceilings.append(ceiling)
                line += (f"; {args.threads} apart {min(apart):.3f} to {max(apart):.3f} s, "
                         f"ceiling {ceiling:.2f}")
            print(line, flush=True)
    print(f"1 thread: median {statistics.median(one):.3f} s ({min(one):.3f} to {max(one):.3f})")
    print(f"{args.threads} threads: median {statistics.median(several) * 1000:.1f} ms "
          f"({min(several) * 1000:.1f} to {max(several) * 1000:.1f})")
    print(f"ratio of each round: median {statistics.median(ratios):.2f} "
          f"({min(ratios):.2f} to {max(ratios):.2f})")
    if ceilings:
        shares = [r / c for r, c in zip(ratios, ceilings)]
        print(f"ceiling of each round: median {statistics.median(ceilings):.2f} "
              f"({min(ceilings):.2f} to {max(ceilings):.2f}); the ratio's share of it: median "
              f"{statistics.median(shares):.2f} ({min(shares):.2f} to {max(shares):.2f})")


if __name__ == "__main__":
    main()
