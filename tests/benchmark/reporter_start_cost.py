"""The fault reporter's own cost at a start, with this machine's Python:
the time from importing it to its hooks being installed, and its exit
handler, in fresh processes; compiled at every start (as from a folder that
cannot be written, such as Program Files) and from its compiled cache. The
Windows calls are not made here, off Windows.

Usage: python3 reporter_start_cost.py [ROUNDS]"""
import os
import shutil
import statistics
import subprocess
import sys
import tempfile

SHIPPED = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "velmarode_launcher", "bundle", "shipped")
CHILD = """
import sys, time
began = time.perf_counter()
sys.path.insert(0, sys.argv[1])
import velmarode_fault_report
reporter = velmarode_fault_report.start("Benchmark", "Velmarode.Benchmark")
started = time.perf_counter()
reporter.at_exit()
print((started - began) * 1000, (time.perf_counter() - started) * 1000)
"""


def times(folder, rounds, environment, options):
    starts, exits = [], []
    for _ in range(rounds):
        out = subprocess.run([sys.executable, "-I"] + options + ["-c", CHILD, folder], env=environment,
                             capture_output=True, text=True, check=True).stdout.split()
        starts.append(float(out[0]))
        exits.append(float(out[1]))
    return statistics.median(starts), min(starts), max(starts), statistics.median(exits)


def main():
    rounds = int(sys.argv[1]) if len(sys.argv) > 1 else 40
    work = tempfile.mkdtemp(prefix="reporter-cost-")
    try:
        folder = os.path.join(work, "site-packages")
        shutil.copytree(SHIPPED, folder, ignore=shutil.ignore_patterns("__pycache__"))
        local = dict(os.environ, LOCALAPPDATA=os.path.join(work, "Local"))
        print("%d fresh processes each, Python %s; milliseconds" % (rounds, sys.version.split()[0]))
        print("%-34s %8s %8s %8s %10s" % ("", "median", "min", "max", "exit hook"))
        compiled = times(folder, rounds, local, ["-B"])  # -B: no compiled cache is written
        print("%-34s %8.2f %8.2f %8.2f %10.2f" % (("compiled at every start",) + compiled))
        subprocess.run([sys.executable, "-I", "-c", "import sys; sys.path.insert(0, sys.argv[1]); "
                        "import velmarode_fault_report", folder], env=local, check=True)
        cached = times(folder, rounds, local, [])
        print("%-34s %8.2f %8.2f %8.2f %10.2f" % (("from its compiled cache",) + cached))
    finally:
        shutil.rmtree(work, ignore_errors=True)


main()
