#!/usr/bin/env bash
# Start-up of the real program: the time from exec to the first answer of GET /api/state with no
# data file, and the resident memory of a headless copy (no display, TARNWICK_NO_BROWSER=1)
# once it idles. Each run has a fresh data folder and home, so nothing outside them is touched.
# Usage: startup_bench.sh <tarnwick binary> [<baseline binary>]   (RUNS=15 by default)
set -euo pipefail
[[ $# -ge 1 ]] || { echo "usage: $0 <tarnwick binary> [<baseline binary>]" >&2; exit 2; }

exec /usr/bin/python3 - "${RUNS:-15}" "$@" <<'PY'
import os, shutil, signal, socket, statistics, subprocess, sys, tempfile, time

runs = int(sys.argv[1])
binaries = sys.argv[2:]
IDLE_SECONDS = 3


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def state_answered(port):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=2) as s:
            s.sendall(f"GET /api/state HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n"
                      "Connection: close\r\n\r\n".encode())
            head = s.recv(64)
            return head.startswith(b"HTTP/1.1 200")
    except OSError:
        return False


def resident_kib(pid):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def one_run(binary, measure_memory):
    folder = tempfile.mkdtemp(prefix="tarnwick-bench-")
    port = free_port()
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
    env.update(HOME=folder, TARNWICK_DATA_DIR=folder, TARNWICK_PORT=str(port),
               TARNWICK_NO_BROWSER="1")
    started = time.perf_counter()
    program = subprocess.Popen([binary], env=env, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
    try:
        while not state_answered(port):
            if program.poll() is not None:
                sys.exit(f"{binary} ended with status {program.returncode} before answering")
            if time.perf_counter() - started > 30:
                sys.exit(f"{binary} did not answer within 30 s")
            time.sleep(0.0005)
        answered = time.perf_counter() - started
        memory = None
        if measure_memory:
            time.sleep(IDLE_SECONDS)
            memory = resident_kib(program.pid)
        return answered * 1000, memory
    finally:
        program.send_signal(signal.SIGKILL)
        program.wait()
        shutil.rmtree(folder, ignore_errors=True)


print(f"start-up benchmark: exec to the first 200 of /api/state (no data file), median of {runs};"
      f" resident memory of a headless copy {IDLE_SECONDS} s after its first answer")
for label, binary in zip(("now", "baseline"), binaries):
    results = [one_run(binary, measure_memory=(i % 3 == 0)) for i in range(runs)]
    times = sorted(r[0] for r in results)
    memory = [r[1] for r in results if r[1] is not None]
    print(f"  {label:8} first answer {statistics.median(times):7.1f} ms (min {times[0]:.1f},"
          f" max {times[-1]:.1f}; goal <= 50)   idle RSS {statistics.median(memory) / 1024:6.1f} MiB"
          f"   {binary}")
PY
