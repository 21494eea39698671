#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Turns bench/run's measurements into the tables of bench/RESULTS.md."""
import collections
import datetime
import os
import platform
import re
import statistics
import sys

results, data, runs = sys.argv[1:4]
rows = collections.defaultdict(list)
for line in open(results):
    name, tool, figures = line.rstrip("\n").split("|")
    wall, rss = figures.split()
    rows[(name, tool)].append((float(wall), int(rss)))


def median(name, tool):
    values = rows.get((name, tool))
    if not values:
        return None
    return statistics.median(v[0] for v in values), statistics.median(v[1] for v in values)


def favourite_showings(name, settings):
    """How many programmes of the file hold a favourite, as Moravel matches them."""
    # Letters a to z in capitals, every other character as it is, as Moravel compares them.
    def ascii_upper(text):
        return re.sub("[a-z]", lambda m: m.group(0).upper(), text)

    fragments = [ascii_upper(line.strip()) for line in
                 open(os.path.join(data, settings, "Favourites.txt"), encoding="utf-8")
                 if line.strip()]
    encoding = "iso-8859-1" if "iso-8859-1" in name else "utf-8"
    count = 0
    with open(os.path.join(data, name + ".xml"), encoding=encoding) as listing:
        for title in re.finditer(r"<title[^>]*>([^<]*)</title>", listing.read()):
            text = ascii_upper(title.group(1).replace("&amp;", "&"))
            count += any(f in text for f in fragments)
    return count


cpu = next((l.split(":", 1)[1].strip() for l in open("/proc/cpuinfo") if l.startswith("model name")), "?")
print("# Benchmark results\n")
print(f"Measured {datetime.date.today()} by `bench/run {runs}` on {cpu}, {os.cpu_count()} cores, "
      f"{platform.system()} {platform.release()}. Median of {runs} interleaved runs; wall time and "
      "peak resident memory from `/usr/bin/time`. Every ratio is to the expat floor "
      "(`bench/expat_floor`: expat over the whole file in blocks of 1 MiB, no handlers, pinned "
      "to two cores like the runs marked so). realistic: 100 favourites that are whole series "
      "titles and 100 rules; stress: favourites that match every programme. pool files: most "
      "favourite showings repeat an earlier one's texts; own files: nearly every showing has "
      "texts and an episode number of its own. `pugixml round trip` loads, visits and saves the "
      "file as a tree.\n")
print("| file | run | wall s | × expat | peak MB |")
print("|---|---|---:|---:|---:|")
names = sorted({n for n, _ in rows if "-" in n},
               key=lambda n: (int(n.split("-")[1]), n.split("-")[0], n))
for name in names:
    size = os.path.getsize(os.path.join(data, name + ".xml")) / 1e6
    floor = median(name, "expat floor")
    tools = sorted({t for n, t in rows if n == name},
                   key=lambda t: (t != "expat floor", t.split(",")[0], t))
    for tool in tools:
        m = median(name, tool)
        ratio = f"{m[0] / floor[0]:.2f}" if floor and floor[0] > 0 else "–"
        print(f"| {name} ({size:.0f} MB) | {tool} | {m[0]:.2f} | {ratio} | {m[1] / 1024:.1f} |")

print("\n## Memory per favourite showing (150 MB, one thread)\n")
print("What a run holds beyond one without favourites, divided by its favourite showings.\n")
print("| file | run | favourite showings | peak MB | bytes a showing |")
print("|---|---|---:|---:|---:|")
for name in [n for n in names if "-150-" in n]:
    bare = median(name, "no favourites, 1 thread")
    for workload, settings in (("realistic", "settings"), ("stress", "stress")):
        m = median(name, f"{workload}, 1 thread")
        if not m or not bare:
            continue
        showings = favourite_showings(name, settings)
        held = max(0, m[1] - bare[1]) * 1024 / max(showings, 1)
        print(f"| {name} | {workload} | {showings} | {m[1] / 1024:.1f} | {held:.0f} |")

print("\n## Hard cases\n")
print("| case | wall s | peak MB |")
print("|---|---:|---:|")
for name in ("magazine", "longdesc", "chatty", "chained"):
    for tool in sorted({t for n, t in rows if n == name}):
        m = median(name, tool)
        print(f"| {tool} | {m[0]:.2f} | {m[1] / 1024:.1f} |")
