#!/usr/bin/env python3
"""Prints the campaign table of fuzz/README.md from fuzz/campaign.tsv.

Each row of the TSV is one fuzzer run (or, for the earliest campaigns, one target's runs summed):
its CPU seconds, executions (empty where the run's count was not kept) and whether it ended in a
finding. Targets keep the order of their first row.
"""
import csv
import sys
from pathlib import Path

path = Path(sys.argv[1]) if len(sys.argv) > 1 else Path(__file__).with_name("campaign.tsv")
totals = {}
with path.open(newline="") as f:
    for row in csv.DictReader(f, delimiter="\t"):
        t = totals.setdefault(row["target"], {"cpu": 0, "execs": 0, "unknown": 0, "findings": 0})
        t["cpu"] += int(row["cpu_seconds"])
        if row["executions"]:
            t["execs"] += int(row["executions"])
        else:
            t["unknown"] += int(row["cpu_seconds"])
        t["findings"] += int(row["finding"])

print("| target | CPU minutes | executions | findings |")
print("|---|---|---|---|")
for name, t in totals.items():
    if not t["execs"]:
        execs = "not recorded"
    elif t["unknown"]:
        execs = f"{t['execs']:,} in {round((t['cpu'] - t['unknown']) / 60)} of its {round(t['cpu'] / 60)} minutes"
    else:
        execs = f"{t['execs']:,}"
    print(f"| `{name}` | {round(t['cpu'] / 60)} | {execs} | {str(t['findings']) + ', below' if t['findings'] else 'none'} |")
cpu = sum(t["cpu"] for t in totals.values())
print(f"| total | {round(cpu / 60)} | {sum(t['execs'] for t in totals.values()):,} | "
      f"{sum(t['findings'] for t in totals.values())} |")
print(f"\n{cpu / 3600:.1f} CPU-hours in all")
