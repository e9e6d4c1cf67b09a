#!/usr/bin/env python3
"""Times kezgene downloading a file in parts from the test repository
(tests/repo_server.py) on 127.0.0.1, in a network namespace of its own,
against curl fetching the same replies from the same server in one run:
curl sends the very requests kezgene sent (read back from the server), so
both receive replies of the same size. The server packs every part once
beforehand and then only sends, so neither side is timed against its
packing.

Beside them the work a download cannot avoid, each part timed alone:
decrypting and inflating the payload and the MD5s of payload and file
(build/bin/bench/pack_parts_bench, on the same data packed in the same
10,000,000-byte chunks with the sample key), and one write of the whole
file. kezgene's peak memory is compared with the largest part.

Goal: kezgene's time at most 1.2 times curl's plus the unavoidable work,
and its peak memory at most about twice the largest part.

    sudo bench/download_vs_curl.py         SIZE=200000000 PARTS=4 REPS=3
    SIZE=50000000 REPS=5 bench/download_vs_curl.py

Needs root (port 80, the namespace), curl, a Release build and Google
Benchmark (libbenchmark-dev). DATA=text downloads dataset-like text instead
of random bytes (which pack to their own size, as compressed genotype files
do). With BASELINE naming another build's kezgene (an earlier version), that
program downloads the same file from the same server run after run in turn
with this one: what a change costs or saves, in one run on one machine.
The files are made under ${TMPDIR:-/tmp} and removed at the end.

    BASELINE=/tmp/old/build/bin/kezgene bench/download_vs_curl.py
"""
import hashlib
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests"))
os.environ.setdefault("KEZ_BIN_DIR", os.path.join(ROOT, "build", "bin"))

import downloadtest  # noqa: E402
import repo_server  # noqa: E402
from pack_layout import dataset_text  # noqa: E402

PARTS_BENCH = os.path.join(os.environ["KEZ_BIN_DIR"], "bench", "pack_parts_bench")
KEZ_UNPACK = os.path.join(os.environ["KEZ_BIN_DIR"], "kez_unpack")
URL = "http://127.0.0.1/ward.cgi"
PIECE = 10000000


def measure(args, cwd):
    """(wall seconds, user, sys, peak memory in kB) of one run; GNU time
    tells the last three, since a child forked from this process would count
    the memory of this process, which holds the whole file, before it runs
    the program."""
    report = os.path.join(cwd, "time.out")
    start = time.perf_counter()
    done = subprocess.run(["/usr/bin/time", "-o", report, "-f", "%U %S %M"] + args, cwd=cwd,
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    wall = time.perf_counter() - start
    if done.returncode != 0:
        sys.exit("failed: %s\n%s" % (" ".join(args), done.stdout.decode("latin-1")[-2000:]))
    user, system, peak = open(report).read().split()[-3:]
    return wall, float(user), float(system), int(peak)


def write_once(data, path):
    """Seconds for one write of the data into a new file, in pieces."""
    start = time.perf_counter()
    fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)
    view = memoryview(data)
    for at in range(0, len(data), PIECE):
        os.write(fd, view[at:at + PIECE])
    os.close(fd)
    took = time.perf_counter() - start
    os.unlink(path)
    return took


def parts_alone(work, plain, reps):
    """The unavoidable steps timed alone, in seconds, by name."""
    key = re.search(r"^[0-9a-fA-F]{64}$", open(downloadtest.KEY_FILE).read(), re.M).group(0)
    subprocess.run([KEZ_UNPACK, "-e", plain, key], stdout=subprocess.DEVNULL, check=True)
    env = dict(os.environ, KEZ_BENCH_PLAIN=plain, KEZ_BENCH_PACKED=plain + "_bpd",
               KEZ_BENCH_KEY=key, KEZ_BENCH_REPS=str(reps))
    out = os.path.join(work, "parts.json")
    subprocess.run([PARTS_BENCH, "--benchmark_filter=^(Inflate|Decrypt|Md5Plain|Md5Packed)/",
                    "--benchmark_out=" + out, "--benchmark_out_format=json"],
                   env=env, stdout=subprocess.DEVNULL, check=True)
    parts = {}  # the best repetition of each (a run of one has no aggregate rows)
    for row in json.load(open(out))["benchmarks"]:
        if row.get("run_type", "iteration") == "iteration":
            name = row["run_name"].split("/")[0]
            parts[name] = min(row["real_time"] / 1000.0, parts.get(name, float("inf")))
    return parts


def main():
    repo_server.isolate_network()
    size = int(os.environ.get("SIZE", 200000000))
    nparts = int(os.environ.get("PARTS", 4))
    reps = int(os.environ.get("REPS", 3))
    for tool in (downloadtest.KEZGENE, PARTS_BENCH, KEZ_UNPACK):
        if not os.access(tool, os.X_OK):
            sys.exit("no %s (build first, with libbenchmark-dev installed)" % tool)
    if shutil.which("curl") is None:
        sys.exit("curl is not installed")
    baseline = os.environ.get("BASELINE")
    if baseline and not os.access(baseline, os.X_OK):
        sys.exit("no kezgene at %s" % baseline)

    work = tempfile.mkdtemp(prefix="kez_download_bench.")
    try:
        print("== making a %d-byte file, packing its %d parts" % (size, nparts))
        data = dataset_text(size, seed=3) if os.environ.get("DATA") == "text" else os.urandom(size)
        plain = os.path.join(work, "plain.bin")
        with open(plain, "wb") as handle:
            handle.write(data)
        repo = repo_server.Repository(downloadtest.SETTINGS, downloadtest.KEY_FILE)
        repo.add_file({"dt": "bench"}, data, parts=nparts, ext="bin", cache=True)
        served = repo.files[0]
        payloads = [served.packed(i)[1] for i in range(nparts)]
        largest_part = max(len(served.part(i)) for i in range(nparts))
        shutil.copy(downloadtest.KEY_FILE, os.path.join(work, ".kezkey"))
        output = os.path.join(work, "kez_bench.bin")
        kezgene = [downloadtest.KEZGENE, "bench", "-u127.0.0.1"]

        with repo_server.RepoServer(repo, "127.0.0.1") as server:
            measure(kezgene, work)  # warms the page cache and the server
            with open(output, "rb") as handle:
                if hashlib.md5(handle.read()).hexdigest() != served.md5:
                    sys.exit("kezgene's file differs")
            bodies = [request.raw.partition(b"\r\n\r\n")[2] for request in server.requests]
            curl = ["curl", "-sS"]
            for i, body in enumerate(bodies):
                with open(os.path.join(work, "form%d" % i), "wb") as handle:
                    handle.write(body)
                curl += (["--next"] if i else []) + [
                    "-H", "Content-Type: application/x-www-form-urlencoded",
                    "--data-binary", "@form%d" % i, "-o", "reply%d" % i, URL]
            best_kez = best_curl = best_baseline = None
            for rep in range(reps):
                os.unlink(output)
                run = measure(kezgene, work)
                best_kez = run if best_kez is None or run[0] < best_kez[0] else best_kez
                run = measure(curl, work)
                best_curl = run if best_curl is None or run[0] < best_curl[0] else best_curl
                print("run %d: best so far: kezgene %.3f s, curl %.3f s"
                      % (rep + 1, best_kez[0], best_curl[0]))
                if baseline:
                    os.unlink(output)
                    run = measure([baseline] + kezgene[1:], work)
                    if best_baseline is None or run[0] < best_baseline[0]:
                        best_baseline = run
                    print("       baseline %.3f s" % best_baseline[0])
            replies = sum(os.path.getsize(os.path.join(work, "reply%d" % i)) for i in range(nparts))

        print("== the unavoidable work alone")
        write = min(write_once(data, os.path.join(work, "written")) for _ in range(reps))
        parts = parts_alone(work, plain, reps)

        def line(name, seconds, n=size):
            print("  %-40s %8.3f s  %7.0f MB/s" % (name, seconds, n / seconds / 1e6))

        payload = sum(len(p) for p in payloads)
        print("file %d bytes in %d parts, payloads %d bytes, replies %d bytes"
              % (size, nparts, payload, replies))
        line("kezgene (wall)", best_kez[0])
        print("  %-40s %8.3f s user, %.3f s sys, peak memory %.0f MB"
              % ("", best_kez[1], best_kez[2], best_kez[3] / 1024))
        if best_baseline:
            line("baseline kezgene (wall)", best_baseline[0])
            print("  %-40s %8.3f s user, %.3f s sys, peak memory %.0f MB"
                  % ("", best_baseline[1], best_baseline[2], best_baseline[3] / 1024))
            print("  ratio kezgene / baseline                          = %.3f"
                  % (best_kez[0] / best_baseline[0]))
        line("curl, the same requests (wall)", best_curl[0], replies)
        unavoidable = 0.0
        for name, n in (("Decrypt", payload), ("Inflate", size), ("Md5Packed", payload),
                        ("Md5Plain", size)):
            line("  " + name, parts[name], n)
            unavoidable += parts[name]
        line("  one write of the file", write)
        unavoidable += write
        goal = 1.2 * best_curl[0] + unavoidable
        print("  ratio kezgene / (1.2 x curl + unavoidable work)   = %.3f" % (best_kez[0] / goal))
        print("  ratio peak memory / largest part                  = %.2f"
              % (best_kez[3] * 1024 / largest_part))
        print("goal: time ratio <= 1.00, memory ratio about 2 or less")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
