#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Turns bench/run's measurements into the table of bench/RESULTS.md."""
import collections
import datetime
import os
import platform
import statistics
import subprocess
import sys

results, data, programmes10, programmes300, runs = sys.argv[1:6]
rows = collections.defaultdict(list)
for line in open(results):
    size, name, rest = line.split(" ", 2)
    tool, wall, rss = rest.rsplit(" ", 2)
    rows[(name, tool)].append((float(wall), int(rss)))

def median(name, tool):
    values = rows.get((name, tool))
    if not values:
        return None
    return statistics.median(v[0] for v in values), statistics.median(v[1] for v in values)

cpu = next((l.split(":", 1)[1].strip() for l in open("/proc/cpuinfo") if l.startswith("model name")), "?")
print("# Benchmark results\n")
print(f"Measured {datetime.date.today()} by `bench/run {runs}` on {cpu}, {os.cpu_count()} cores, "
      f"{platform.system()} {platform.release()}. Median of {runs} interleaved runs; wall time and "
      "peak resident memory from `/usr/bin/time -v`. The floor (`moravel-bench`) only loads, reads "
      "every programme's title, sub-title and desc, and saves, with pugixml, the XML library "
      "Moravel used before. moravel-convert: 100 favourites that are whole series titles "
      "(about 3 % of programmes) and 100 rules; stress: favourites that match every "
      "programme. The previous engine is moravel-convert of c857d15, which read the file in "
      "place, mapped.\n")
print("| file | tool | wall s | × floor | peak MB | peak ÷ file |")
print("|---|---|---:|---:|---:|---:|")
order = ["moravel-convert", "moravel-convert stress", "previous engine", "previous engine stress",
         "floor", "window run", "xmllint --format", "tv_cat", "cp"]
names = sorted({n for n, _ in rows}, key=lambda n: (int(n.split("-")[1]), n))
for name in names:
    size = os.path.getsize(os.path.join(data, name + ".xml")) / 1e6
    floor = median(name, "floor")
    for tool in order:
        m = median(name, tool)
        if not m:
            continue
        ratio = f"{m[0] / floor[0]:.2f}" if floor and floor[0] > 0 else "–"
        print(f"| {name} ({size:.0f} MB) | {tool} | {m[0]:.2f} | {ratio} | {m[1] / 1024:.0f} | {m[1] * 1024 / 1e6 / size:.2f} |")

c10 = median("tv-10-utf-8", "moravel-convert")
c300 = median("tv-300-utf-8", "moravel-convert")
if c10 and c300:
    per10 = c10[0] / int(programmes10) * 1e6
    per300 = c300[0] / int(programmes300) * 1e6
    print(f"\nTime per programme (UTF-8): {per10:.1f} µs at 10 MB ({programmes10} programmes), "
          f"{per300:.1f} µs at 300 MB ({programmes300} programmes): ratio {per300 / per10:.2f}.")
