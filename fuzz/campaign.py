#!/usr/bin/env python3
"""A fuzzing campaign: each target for a given number of executions (or seconds), one at a time.

    fuzz/campaign.py --runs 10000000                  every target, 10^7 executions each
    fuzz/campaign.py --seconds 600 fuzz_key_decoder   one target, ten minutes
    fuzz/campaign.py --runs 10000000 --update-corpus  and the minimised corpus into fuzz/corpus/

For each target it builds the fuzz preset, runs the target with its dictionary from the seed
corpus in fuzz/corpus/<target>/ (copied to build/fuzz/campaign/<target>/corpus/, which the run
grows), then merges the grown corpus into the seeds twice with libFuzzer's -merge=1: every seed stays
(each is a case someone chose and named), and of the grown inputs only those that add to them
are kept, named by their SHA-1: those that add a feature (build/fuzz/campaign/<target>/merged/,
to go on from) and, a few times fewer, those that add an edge (.../edges/). With
--update-corpus the second set replaces the target's corpus in the repository; an input named
by its hash may be deleted at will, as the next campaign finds its edge again. The first set is
run once through the same target built with source-based coverage (the fuzz-coverage preset)
to give the line coverage of the target's source files.

Printed per target: executions, seconds, libFuzzer's coverage (cov: edges of the program's code,
the targets' own code being left out; ft: features, edges with their hit counts), the corpus
before and after minimisation, the line coverage, and the findings: crash, leak, timeout or
out-of-memory inputs in build/fuzz/campaign/<target>/artifacts/, with the rule that broke.
Exits non-zero when a build fails or a target has a finding.

One libFuzzer process at a time, fuzzing in that process (no -jobs or -workers, which would
start more): the machine is shared. Every run is
bounded: --runs stops at --max-seconds (default 3600) per target whatever the count.
"""

import argparse
import hashlib
import os
import re
import shutil
import subprocess
import sys
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
ROOT = HERE.parent

TARGETS = [
    "fuzz_key_decoder",
    "fuzz_press_reader",
    "fuzz_number_reader",
    "fuzz_line_reader",
    "fuzz_line_discipline",
]

# As in run.sh: the longest input, and the dictionary of what each target's input knows.
MAX_LEN = {
    "fuzz_key_decoder": 1024,
    "fuzz_press_reader": 1024,
    "fuzz_number_reader": 6000,
    "fuzz_line_reader": 6000,
    "fuzz_line_discipline": 8192,
}
DICT = {
    "fuzz_key_decoder": "terminal_keys.dict",
    "fuzz_press_reader": "terminal_keys.dict",
    "fuzz_number_reader": "readers.dict",
    "fuzz_line_reader": "readers.dict",
    "fuzz_line_discipline": "line_discipline.dict",
}
# The product sources each target exercises, for the line coverage.
SOURCES = {
    "fuzz_key_decoder": ["src/console/key_decoder.cpp", "src/console/key_table.cpp"],
    "fuzz_press_reader": [
        "src/console/posix/tty_keyboard.cpp",
        "src/console/key_decoder.cpp",
        "src/console/key_table.cpp",
    ],
    "fuzz_number_reader": ["src/console/readers.cpp", "src/console/readers.h"],
    "fuzz_line_reader": ["src/console/readers.cpp", "src/console/readers.h"],
    "fuzz_line_discipline": ["src/console/line_discipline.cpp"],
}

LLVM_PROFDATA = "llvm-profdata-14"
LLVM_COV = "llvm-cov-14"

SANITIZER_ENV = {
    "ASAN_OPTIONS": "detect_leaks=1:abort_on_error=1:allocator_may_return_null=0",
    "UBSAN_OPTIONS": "print_stacktrace=1:halt_on_error=1",
}


def log(text):
    print(text, file=sys.stderr, flush=True)


def build(preset, targets):
    subprocess.run(["cmake", "--preset", preset], cwd=ROOT, check=True, stdout=subprocess.DEVNULL)
    subprocess.run(
        ["cmake", "--build", "--preset", preset, "-j", "2", "--target", *targets],
        cwd=ROOT,
        check=True,
        stdout=subprocess.DEVNULL,
    )


def corpus_size(*dirs):
    """Distinct inputs (by content) and their bytes, over the given directories."""
    seen = {}
    for d in dirs:
        for f in sorted(Path(d).iterdir()):
            if f.is_file():
                data = f.read_bytes()
                seen.setdefault(hashlib.sha1(data).hexdigest(), len(data))
    return len(seen), sum(seen.values())


def human(n):
    return f"{n / 1024:.1f} KiB" if n >= 1024 else f"{n} B"


def run_target(target, args, work):
    binary = ROOT / "build/fuzz/fuzz" / target
    seeds = HERE / "corpus" / target
    corpus = work / "corpus"
    artifacts = work / "artifacts"
    shutil.rmtree(work, ignore_errors=True)
    corpus.mkdir(parents=True)
    artifacts.mkdir()
    for f in seeds.iterdir():
        shutil.copy(f, corpus / f.name)

    cmd = [
        str(binary),
        f"-max_len={MAX_LEN[target]}",
        f"-dict={HERE / 'dict' / DICT[target]}",
        f"-timeout={args.timeout}",
        f"-rss_limit_mb={args.rss_mb}",
        f"-malloc_limit_mb={args.malloc_mb}",
        "-print_final_stats=1",
        f"-artifact_prefix={artifacts}/",
    ]
    if args.runs is not None:
        cmd += [f"-runs={args.runs}", f"-max_total_time={args.max_seconds}"]
    else:
        cmd += [f"-max_total_time={args.seconds}"]
    cmd.append(str(corpus))

    log(f"== {target}: " + (f"{args.runs} runs" if args.runs is not None else f"{args.seconds} s"))
    started = time.monotonic()
    with open(work / "log", "wb") as out:
        # libFuzzer stops itself at max_total_time; the wall-clock limit here is a backstop.
        limit = (args.max_seconds if args.runs is not None else args.seconds) + 600
        try:
            rc = subprocess.run(
                cmd, stdout=out, stderr=subprocess.STDOUT, env={**os.environ, **SANITIZER_ENV},
                timeout=limit,
            ).returncode
        except subprocess.TimeoutExpired:
            rc = -1
    seconds = time.monotonic() - started
    text = (work / "log").read_text(errors="replace")

    r = {"target": target, "rc": rc, "seconds": seconds}
    m = re.search(r"^stat::number_of_executed_units:\s*(\d+)", text, re.M)
    r["runs"] = int(m.group(1)) if m else None
    status = re.findall(r"^#(\d+)\s+\w+\s+cov: (\d+) ft: (\d+)", text, re.M)
    r["cov"], r["ft"] = (int(status[-1][1]), int(status[-1][2])) if status else (None, None)
    r["findings"] = sorted(str(p) for p in artifacts.iterdir())
    r["broken"] = [
        line
        for line in text.splitlines()
        if re.search(r"rule broken|ERROR: |SUMMARY: |runtime error", line)
    ][:10]
    r["ok"] = rc == 0 and not r["findings"]
    r["before"] = corpus_size(seeds, corpus)
    return r


def merge(target, args, work, into, features):
    """libFuzzer's -merge=1 of the seeds and the grown corpus into `into`."""
    binary = ROOT / "build/fuzz/fuzz" / target
    seeds = HERE / "corpus" / target
    # The seeds are there first, so all of them stay and only what adds to them is merged in:
    # each seed is a case someone chose and named.
    shutil.rmtree(into, ignore_errors=True)
    shutil.copytree(seeds, into)
    cmd = [
        str(binary),
        "-merge=1",
        f"-max_len={MAX_LEN[target]}",
        f"-timeout={args.timeout}",
        f"-rss_limit_mb={args.rss_mb}",
        f"-malloc_limit_mb={args.malloc_mb}",
    ]
    if features == "edges":
        cmd.append("-use_counters=0")
    cmd += [str(into), str(work / "corpus")]
    with open(work / f"merge-{features}.log", "wb") as out:
        subprocess.run(
            cmd, stdout=out, stderr=subprocess.STDOUT, env={**os.environ, **SANITIZER_ENV},
            check=True, timeout=3600,
        )
    return corpus_size(into)


def minimise(target, args, work, r):
    # Every feature (edges with their hit counts): the corpus to go on from, and to measure.
    r["after_ft"] = merge(target, args, work, work / "merged", "features")
    # Every edge: the corpus kept in the repository, small enough to read.
    r["after"] = merge(target, args, work, work / "edges", "edges")
    if args.update_corpus:
        seeds = HERE / "corpus" / target
        for f in seeds.iterdir():
            f.unlink()
        for f in (work / "edges").iterdir():
            shutil.copy(f, seeds / f.name)


def line_coverage(target, work, r):
    """Line coverage of the target's sources over the minimised corpus, one pass of each input."""
    build_dir = ROOT / "build/fuzz-coverage"
    binary = build_dir / "fuzz" / target
    profiles = work / "profiles"
    shutil.rmtree(profiles, ignore_errors=True)
    profiles.mkdir()
    env = {**os.environ, **SANITIZER_ENV, "LLVM_PROFILE_FILE": str(profiles / "%p.profraw")}
    subprocess.run(
        [str(binary), f"-max_len={MAX_LEN[target]}", "-runs=0", str(work / "merged")],
        env=env, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=1800,
    )
    data = work / "coverage.profdata"
    subprocess.run(
        [LLVM_PROFDATA, "merge", "-sparse", "-o", str(data), *map(str, profiles.iterdir())],
        check=True,
    )
    report = subprocess.run(
        [LLVM_COV, "report", str(binary), f"-instr-profile={data}", "-use-color=false",
         *[str(ROOT / s) for s in SOURCES[target]]],
        check=True, capture_output=True, text=True,
    ).stdout
    (work / "coverage.txt").write_text(report)
    files = []
    for line in report.splitlines():
        cols = line.split()
        if not cols or not (cols[0].endswith((".cpp", ".h")) or cols[0] == "TOTAL"):
            continue
        # Filename Regions Missed Cover Functions Missed Executed Lines Missed Cover ...
        lines, missed = int(cols[7]), int(cols[8])
        files.append((Path(cols[0]).name, lines - missed, lines))
    r["lines"] = files


def show(r):
    out = [f"{r['target']}"]
    runs = r.get("runs")
    rate = f"{runs / r['seconds']:.0f}/s" if runs else "-"
    out.append(f"  executions {runs if runs is not None else '?':>12}   time {r['seconds']:.0f} s   "
               f"({rate})")
    out.append(f"  libFuzzer  cov {r.get('cov')}  ft {r.get('ft')}")
    if "after" in r:
        (bf, bb), (ff, fb), (af, ab) = r["before"], r["after_ft"], r["after"]
        out.append(f"  corpus     {bf} inputs ({human(bb)}) -> minimised: every feature {ff} "
                   f"({human(fb)}), every edge {af} ({human(ab)})")
    for name, hit, total in r.get("lines", []):
        pct = 100.0 * hit / total if total else 0.0
        out.append(f"  lines      {name:<20} {hit}/{total} ({pct:.1f}%)")
    if r["ok"]:
        out.append("  findings   none")
    else:
        out.append(f"  findings   exit {r['rc']}")
        out += [f"    {line}" for line in r["broken"]]
        out += [f"    {f}" for f in r["findings"]]
    return "\n".join(out)


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawTextHelpFormatter)
    length = p.add_mutually_exclusive_group(required=True)
    length.add_argument("--runs", type=int, help="executions per target")
    length.add_argument("--seconds", type=int, help="seconds per target")
    p.add_argument("--max-seconds", type=int, default=3600,
                   help="with --runs: stop a target after this long whatever its count")
    p.add_argument("--update-corpus", action="store_true",
                   help="replace fuzz/corpus/<target>/ with the minimised corpus")
    p.add_argument("--no-coverage", action="store_true", help="skip the line coverage")
    p.add_argument("--timeout", type=int, default=10, help="seconds one input may take")
    p.add_argument("--rss-mb", type=int, default=2048)
    p.add_argument("--malloc-mb", type=int, default=256)
    p.add_argument("targets", nargs="*", default=TARGETS)
    args = p.parse_args()
    unknown = [t for t in args.targets if t not in TARGETS]
    if unknown:
        p.error(f"no such target: {' '.join(unknown)}")

    # clang, libFuzzer with the sanitizers' run-time libraries, and llvm-profdata and llvm-cov.
    packages = ["clang", "libclang-rt-14-dev"] + ([] if args.no_coverage else ["llvm-14"])
    subprocess.run([str(ROOT / "tools/install-packages.sh"), *packages], check=True)
    build("fuzz", args.targets)
    if not args.no_coverage:
        build("fuzz-coverage", args.targets)

    results = []
    for target in args.targets:
        work = ROOT / "build/fuzz/campaign" / target
        r = run_target(target, args, work)
        if r["ok"]:
            minimise(target, args, work, r)
            if not args.no_coverage:
                line_coverage(target, work, r)
        results.append(r)
        log(show(r))
        with open(ROOT / "build/fuzz/campaign/summary.txt", "a") as summary:
            summary.write(show(r) + "\n")

    print("\n".join(show(r) for r in results))
    return 0 if all(r["ok"] for r in results) else 1


if __name__ == "__main__":
    sys.exit(main())
