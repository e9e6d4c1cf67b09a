"""A synthetic dataset for the converter's benchmarks:

    python3 bench/conv_dataset.py FILE PARTICIPANTS COLUMNS

The header describes COLUMNS columns of mixed types; the records come from
a pool of 64 distinct lines, each with its own participant id, and leave
about one value in ten absent. The same arguments give the same bytes, and
a smaller count the first records of a larger one."""
import random, sys
path, participants, ncols = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
rng = random.Random(20240305)
kinds = [11] * 40 + [31] * 25 + [21] * 10 + [51] * 10 + [41] * 15
def tree(members):
    return "[%d%s]" % (len(members), "".join("&%s#%s=%s" % m for m in members))
cols = [(0, 11, "eid")] + [(1000 + j // 4, rng.choice(kinds), None) for j in range(1, ncols)]
head = [("i", "app_id", "12345"), ("i", "basket", "2001"), ("i", "run", "77"),
        ("i", "run_type", "0"), ("s", "ver", "2.1"), ("i", "nfields", str(ncols))]
for j, (fid, trt, nam) in enumerate(cols):
    nam = nam or "%d-0.%d" % (fid, j % 4)
    head.append(("R", "f%d" % j, tree([
        ("s", "nam", nam), ("s", "ing", "main"), ("i", "trt", str(trt)), ("i", "fid", str(fid)),
        ("i", "ins", "0" if fid else "-1"), ("i", "arr", str(j % 4) if fid else "-1")])))
words = ["alpha", "beta", "gamma%2C", "%22delta%22", "epsilon", "zeta"]
def value(trt):
    if trt == 11: return "i", str(rng.randint(-1000, 2000000))
    if trt == 21: return "i", str(rng.randint(0, 20))
    if trt == 31: return "r", "%.16g" % round(rng.uniform(-500, 5000), rng.randint(0, 6))
    if trt == 51: return "d", "%04d-%02d-%02d" % (rng.randint(1930, 2020), rng.randint(1, 12),
                                                   rng.randint(1, 28))
    return "s", "+".join(rng.choice(words) for _ in range(rng.randint(1, 5)))
pool = []
for _ in range(64):
    members = []
    for j, (fid, trt, _) in enumerate(cols[1:], start=1):
        if rng.random() < 0.9:
            letter, text = value(trt)
            members.append((letter, "c%d" % j, text))
    pool.append(members)
with open(path, "w") as out:
    out.write("PLUV" + tree(head) + "\n")
    for p in range(participants):
        out.write("@" + tree([("i", "c0", str(1000000 + p))] + pool[p % len(pool)]) + "\n")
    out.write("X[1&i#npids=%d]\n" % participants)
