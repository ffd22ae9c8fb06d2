#!/usr/bin/env python3
"""Fleet soak under faults: is every OK true?

A kxsim fleet (KX16, KX160, KX12) is upgraded round after round by `dravist-cli upgrade --targets`,
with faults.ini changed before and during each round (loss, slow, silent services, refused logins,
cut FTP transfers, KX12 block errors). Before each round the adapters' drives go back to how kxsim
made them (KX12 files removed, so that it must take every file again); after it, every adapter that
the report calls OK must hold what a fault-free upgrade of the same kind put on a reference adapter
(chip.ini compared without its [IP] section, which stays the adapter's own). Once, the fleet parent is
killed with SIGKILL mid-run: the report must still hold every adapter that had finished, and no child
may go on upgrading.

Not a CI test (it runs for many minutes). Everything goes to 127.0.0.0/8.

  bench/fleet_fault_soak.py --build build-asan [--results 1000] [--kx16 48 --kx160 16 --kx12 16]
                            [--jobs 16] [--seed 1] [--keep DIR]
Prints one line per round and the totals; exits 1 when any OK was false or the kill check failed.
"""
import argparse
import hashlib
import json
import os
import random
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)

FAMILIES = ("kx16", "kx160", "kx12")
CHANGED = "changed"  # an expected file whose bytes are the adapter's own: only that it was written
# What each family's fleet run is told; the KX16 family's old system version makes its script load
# the BIOS too.
RUN_ARGS = {
    "kx16": ["--device", "DEV1", "--params", "NOBIOS", "--system-version", "CRTOS:1.00"],
    "kx160": ["--device", "DEV1", "--params", "NOBIOS", "--system-version", "CRTOS:1.00"],
    "kx12": [],
}


def sha(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            h.update(block)
    return h.hexdigest()


def without_ip(text):
    """chip.ini without its [IP] section: the part an upgrade must have put."""
    out, skip = [], False
    for line in text.replace("\r\n", "\n").split("\n"):
        s = line.strip()
        if s.startswith("["):
            skip = s.upper() == "[IP]"
        if not skip and s:
            out.append(s)
    return "\n".join(out)


def drive_state(folder):
    """relative path -> digest of every file under an adapter's folder (its drives)."""
    state = {}
    for base, dirs, files in os.walk(folder):
        dirs.sort()
        for name in files:
            if name.endswith(".kxsim-tmp"):
                continue
            path = os.path.join(base, name)
            rel = os.path.relpath(path, folder).replace(os.sep, "/")
            if rel.lower() == "a/chip.ini":
                with open(path, "r", errors="replace") as f:
                    state[rel.lower()] = "chip:" + hashlib.sha256(without_ip(f.read()).encode()).hexdigest()
            else:
                state[rel.lower()] = sha(path)
    return state


class Sim:
    def __init__(self, bin_dir, work, counts, seed):
        self.state = os.path.join(work, "adapters")
        self.ports = {"telnet": 24023, "ftp": 24021, "locator": 24001, "kx12": 24030}
        args = [os.path.join(bin_dir, "kxsim"), "--kx16", str(counts["kx16"]), "--kx160", str(counts["kx160"]),
                "--kx12", str(counts["kx12"]), "--first-ip", "127.0.7.10", "--seed", str(seed), "--state", self.state,
                "--telnet-port", str(self.ports["telnet"]), "--ftp-port", str(self.ports["ftp"]),
                "--locator-port", str(self.ports["locator"]), "--kx12-port", str(self.ports["kx12"]),
                "--boot-ms", "200", "--flash-ms", "300", "--watch-stdin"]
        self.proc = subprocess.Popen(args, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.devices = []  # (kind, address, serial, folder)
        for line in self.proc.stdout:
            line = line.rstrip("\n")
            if line == "kxsim ready":
                break
            kind, address, serial, folder = line.split(" ", 3)
            self.devices.append((kind, address, serial, folder[len("dir="):]))
        else:
            sys.exit("soak: kxsim did not start")
        # Its later lines (restarts) are read away so that it never blocks on a full pipe.
        threading.Thread(target=lambda: [None for _ in self.proc.stdout], daemon=True).start()
        self.pristine = os.path.join(work, "pristine")
        for _, _, serial, folder in self.devices:
            shutil.copytree(folder, os.path.join(self.pristine, serial), symlinks=True)

    def faults(self, sections):
        """Writes faults.ini atomically: {section: {key: value}}."""
        text = "".join("[%s]\n%s" % (s, "".join("%s=%s\n" % kv for kv in keys.items())) for s, keys in sections.items())
        tmp = os.path.join(self.state, ".faults.tmp")
        with open(tmp, "w") as f:
            f.write(text)
        os.replace(tmp, os.path.join(self.state, "faults.ini"))

    def reset(self, expected):
        """Drives back to how kxsim made them; a KX12 loses the files it should get. The drive
        folders themselves stay (kxsim holds them open): only what is in them is replaced."""
        for kind, _, serial, folder in self.devices:
            for drive in ("a", "b", "c"):
                target = os.path.join(folder, drive)
                os.makedirs(target, exist_ok=True)
                for name in os.listdir(target):
                    path = os.path.join(target, name)
                    if os.path.isdir(path) and not os.path.islink(path):
                        shutil.rmtree(path, ignore_errors=True)
                    else:
                        os.remove(path)
                src = os.path.join(self.pristine, serial, drive)
                if os.path.isdir(src):
                    shutil.copytree(src, target, symlinks=True, dirs_exist_ok=True)
            for name in os.listdir(folder):
                # What lies beside the drives (the flash's bios.hex) goes back too.
                path = os.path.join(folder, name)
                if name not in ("a", "b", "c") and os.path.isfile(path):
                    os.remove(path)
            for name in os.listdir(os.path.join(self.pristine, serial)):
                src = os.path.join(self.pristine, serial, name)
                if name not in ("a", "b", "c") and os.path.isfile(src):
                    shutil.copy2(src, os.path.join(folder, name))
            if kind == "kx12":
                for rel in expected.get(kind, {}):
                    if rel == "a/chip.ini":
                        continue
                    try:
                        os.remove(os.path.join(folder, rel))
                    except OSError:
                        pass

    def stop(self):
        self.proc.stdin.close()
        try:
            self.proc.wait(timeout=20)
        except subprocess.TimeoutExpired:
            self.proc.kill()


def random_faults(rng, kind):
    """One adapter's faults for a while: mostly none, else one or two of the soak's kinds."""
    if rng.random() < 0.45:
        return {}
    choices = [("loss", str(rng.choice([20, 40, 70]))), ("slow", str(rng.choice([50, 150, 300])))]
    if kind == "kx12":
        choices += [("silent", "udp"), ("silent", "telnet"), ("kx12-error", str(rng.choice([3, 6, 8])))]
    else:
        choices += [("silent", rng.choice(["udp", "telnet", "ftp"])), ("refuse-login", rng.choice(["telnet", "ftp"])),
                    ("ftp-cut", str(rng.choice([500, 5000, 40000])))]
    keys = dict(rng.sample(choices, rng.choice([1, 1, 2])))
    return keys


def upgrade(bin_dir, env, family, archive, targets, report, logs, jobs):
    args = [os.path.join(bin_dir, "dravist-cli"), "upgrade", "--archive", archive, "--targets", targets,
            "--jobs", str(jobs), "--report", report, "--log-dir", logs, "--timeout", "600"] + RUN_ARGS[family]
    return subprocess.Popen(args, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                            start_new_session=True)


def children_left(archive):
    """Processes still upgrading from this archive (a killed parent's children)."""
    left = []
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            with open("/proc/%s/cmdline" % pid, "rb") as f:
                cmd = f.read().split(b"\0")
            with open("/proc/%s/stat" % pid) as f:
                state = f.read().rsplit(")", 1)[1].split()[0]
        except OSError:
            continue
        if any(archive.encode() == c for c in cmd) and state != "Z":
            left.append(int(pid))
    return left


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build", default=os.path.join(ROOT, "build-asan"))
    ap.add_argument("--results", type=int, default=1000)
    ap.add_argument("--kx16", type=int, default=48)
    ap.add_argument("--kx160", type=int, default=16)
    ap.add_argument("--kx12", type=int, default=16)
    ap.add_argument("--jobs", type=int, default=16)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--keep", help="work folder to keep (default: a temporary one, removed)")
    opt = ap.parse_args()
    bin_dir = os.path.join(os.path.abspath(opt.build), "bin")
    rng = random.Random(opt.seed)
    work = opt.keep or tempfile.mkdtemp(prefix="dravist-soak-")
    os.makedirs(work, exist_ok=True)
    env = dict(os.environ)
    env["DRAVIST_CONFIG"] = os.path.join(work, "dravist.ini")
    env["DRAVIST_NONINTERACTIVE"] = "1"
    counts = {"kx16": opt.kx16, "kx160": opt.kx160, "kx12": opt.kx12}

    # Archives from the examples (packed from a copy: the creator writes crc.ini while it packs).
    shutil.copytree(os.path.join(ROOT, "examples"), os.path.join(work, "examples"))
    archives = {}
    for family in FAMILIES:
        archives[family] = os.path.join(work, family + ".kxa")
        subprocess.run([os.path.join(bin_dir, "dravist-cli"), "pack", "-t:" + archives[family],
                        "-l:" + os.path.join(work, "examples", family)], env=env, check=True, stdout=subprocess.DEVNULL)

    sim = Sim(bin_dir, work, counts, opt.seed)
    with open(env["DRAVIST_CONFIG"], "w") as f:
        f.write("[Dravist]\r\nTelnetPort=%d\r\nFtpPort=%d\r\n" % (sim.ports["telnet"], sim.ports["ftp"]))
    by_family = {f: [d for d in sim.devices if d[0] == f] for f in FAMILIES}

    # The reference: the first adapter of each kind, upgraded without faults.
    expected = {}
    sim.faults({})
    for family in FAMILIES:
        kind, address, serial, folder = by_family[family][0]
        before = drive_state(folder)
        targets = os.path.join(work, "ref-%s.txt" % family)
        with open(targets, "w") as f:
            f.write("%s %s%s\n" % (address, serial, " - - - %d" % sim.ports["kx12"] if family == "kx12" else ""))
        report = os.path.join(work, "ref-%s.json" % family)
        p = upgrade(bin_dir, env, family, archives[family], targets, report, os.path.join(work, "ref-logs"), 1)
        p.wait()
        with open(report) as f:
            r = json.load(f)["adapters"][0]
        if r["result"] != "OK":
            sys.exit("soak: the fault-free reference upgrade of %s %s ended %s: %s" %
                     (family, address, r["result"], r.get("result_text")))
        after = drive_state(folder)
        expected[family] = {k: v for k, v in after.items() if before.get(k) != v}
        # The flash's image holds the adapter's own settings: it must be new, not the reference's.
        for k in expected[family]:
            if k == "bios.hex":
                expected[family][k] = CHANGED
        print("reference %s: %d files to hold" % (family, len(expected[family])), flush=True)

    totals = {"results": 0, "ok": 0, "er": 0, "not_finished": 0, "false_ok": 0}
    false_oks = []
    killed_once = False
    kill_problems = []
    round_no = 0
    while totals["results"] < opt.results:
        round_no += 1
        sim.reset(expected)
        faults = {serial: random_faults(rng, kind) for kind, _, serial, _ in sim.devices}
        sim.faults({s: k for s, k in faults.items() if k})
        stop = threading.Event()

        def change_midway():
            # Faults change while the round runs: a third of the adapters get others every few seconds.
            while not stop.wait(rng.uniform(2, 6)):
                for kind, _, serial, _ in rng.sample(sim.devices, len(sim.devices) // 3):
                    faults[serial] = random_faults(rng, kind)
                sim.faults({s: k for s, k in faults.items() if k})

        changer = threading.Thread(target=change_midway, daemon=True)
        changer.start()
        runs = {}
        kill_this_round = not killed_once and round_no >= 2
        for family in FAMILIES:
            targets = os.path.join(work, "targets-%s.txt" % family)
            with open(targets, "w") as f:
                for kind, address, serial, _ in by_family[family]:
                    f.write("%s %s%s\n" % (address, serial, " - - - %d" % sim.ports["kx12"] if kind == "kx12" else ""))
            report = os.path.join(work, "round%d-%s.json" % (round_no, family))
            logs = os.path.join(work, "round%d-logs-%s" % (round_no, family))
            runs[family] = (upgrade(bin_dir, env, family, archives[family], targets, report, logs, opt.jobs), report)
        if kill_this_round:
            # The KX16 parent dies once its report holds some adapters as finished (their children
            # ended). A child that printed its result line but had not ended yet is "still running"
            # in the report (not finished, so --retry-failed runs it again); it must not be dropped.
            proc, report = runs["kx16"]
            logs = os.path.join(work, "round%d-logs-kx16" % round_no)

            def finished_logs():
                done = []
                for name in os.listdir(logs) if os.path.isdir(logs) else []:
                    try:
                        with open(os.path.join(logs, name), errors="replace") as f:
                            if "Result: " in f.read():
                                done.append(name[:-len(".log")])
                    except OSError:
                        pass
                return done

            def recorded_finished():
                try:
                    with open(report) as f:
                        return [a["address"] for a in json.load(f)["adapters"] if a.get("finished")]
                except (OSError, ValueError, KeyError):
                    return []  # not written yet; a replaced report is never read half

            deadline = time.time() + 600
            finished_before = []
            while time.time() < deadline and proc.poll() is None:
                finished_before = recorded_finished()
                if len(finished_before) >= 5:
                    break
                time.sleep(0.2)
            if proc.poll() is None:
                os.kill(proc.pid, signal.SIGKILL)
                proc.wait()
                results_logged = finished_logs()
                killed_once = True
                time.sleep(5)
                left = children_left(archives["kx16"])
                if left:
                    kill_problems.append("children still running 5 s after the parent was killed: %s" % left)
                    for pid in left:
                        try:
                            os.kill(pid, signal.SIGKILL)
                        except OSError:
                            pass
                try:
                    with open(report) as f:
                        after_kill = json.load(f)
                    listed = [a["address"] for a in after_kill["adapters"]]
                    recorded = [a["address"] for a in after_kill["adapters"] if a.get("finished")]
                    missing = [a for a in finished_before if a not in recorded]
                    if missing:
                        kill_problems.append("finished adapters missing from the report after the kill: %s" % missing)
                    dropped = [a for a in results_logged if a not in listed]
                    if dropped:
                        kill_problems.append("adapters with a result line left out of the report: %s" % dropped)
                    print("round %d: KX16 parent killed: %d adapters had finished, %d recorded, %d more had "
                          "printed their result but not ended (recorded as not finished)" %
                          (round_no, len(finished_before), len(recorded),
                           len([a for a in results_logged if a not in recorded])), flush=True)
                except (OSError, ValueError) as e:
                    kill_problems.append("no valid report after the kill (%d adapters had finished): %s" %
                                         (len(finished_before), e))
                    print("round %d: KX16 parent killed: no valid report" % round_no, flush=True)
        for family, (proc, _) in runs.items():
            proc.wait()
        stop.set()
        changer.join()

        line = []
        for family, (_, report) in runs.items():
            try:
                with open(report) as f:
                    rep = json.load(f)
            except (OSError, ValueError):
                line.append("%s: no report" % family)
                continue
            folders = {d[1]: d[3] for d in by_family[family]}
            ok = er = nf = 0
            for a in rep["adapters"]:
                if not a.get("finished"):
                    nf += 1
                    continue
                if a["result"] != "OK":
                    er += 1
                    continue
                ok += 1
                held = drive_state(folders[a["address"]])
                serial = [d[2] for d in by_family[family] if d[1] == a["address"]][0]
                old = drive_state(os.path.join(sim.pristine, serial))
                wrong = sorted(rel for rel, digest in expected[family].items()
                               if (held.get(rel) == old.get(rel) if digest == CHANGED else held.get(rel) != digest))
                if wrong:
                    totals["false_ok"] += 1
                    false_oks.append("round %d %s %s: OK, but %d files differ (%s); faults at the end %s" %
                                     (round_no, family, a["address"], len(wrong), ", ".join(wrong[:3]),
                                      faults.get(a["serial"].upper(), faults.get(a["serial"], {}))))
                    print("false OK: " + false_oks[-1], flush=True)
            totals["ok"] += ok
            totals["er"] += er
            totals["not_finished"] += nf
            totals["results"] += ok + er
            line.append("%s %d OK %d ER %d unfinished" % (family, ok, er, nf))
        print("round %d: %s; false OK so far %d" % (round_no, ", ".join(line), totals["false_ok"]), flush=True)

    sim.stop()
    print("totals: %d results, %d OK, %d ER, %d unfinished, %d false OK" %
          (totals["results"], totals["ok"], totals["er"], totals["not_finished"], totals["false_ok"]))
    for f in false_oks:
        print("false OK: " + f)
    for k in kill_problems:
        print("kill: " + k)
    if not opt.keep:
        shutil.rmtree(work, ignore_errors=True)
    return 1 if false_oks or kill_problems else 0


if __name__ == "__main__":
    sys.exit(main())
