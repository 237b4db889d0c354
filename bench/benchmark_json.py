"""Reads a Google Benchmark program's timings, for the scripts that set them
beside Pillow's."""

import json
import subprocess


def best_times(command, repetitions, min_time, clock="real_time"):
    """Runs `command` (a Google Benchmark program and its own flags) and gives
    the seconds per iteration of each benchmark, without its BM_ prefix: the
    best of `repetitions` runs of at least `min_time` seconds each, by the
    wall clock (`clock` "real_time") or the process's CPU time ("cpu_time")."""
    out = subprocess.run([*command, "--benchmark_format=json", f"--benchmark_repetitions={repetitions}",
                          f"--benchmark_min_time={min_time}"], check=True, capture_output=True, text=True).stdout
    results = {}
    for b in json.loads(out)["benchmarks"]:
        if b.get("run_type") != "iteration":
            continue
        scale = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}[b["time_unit"]]
        name = b["run_name"].removeprefix("BM_")
        results[name] = min(results.get(name, float("inf")), b[clock] * scale)
    return results
