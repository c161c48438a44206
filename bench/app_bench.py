#!/usr/bin/env python3
"""The desktop program against its floors, side by side, under Xvfb with a private session bus.

For each build given (`--app label=path/to/velmora`, several allowed) and each round:
  - launch -> first painted page (X damage events judged by bench/app/xwatch.c), PSS of the
    whole process tree with the window open;
  - the window closed to the tray: PSS `--hidden-after` seconds later (default 33: the 30 s
    grace period and a moment for the web process to end), then showing it again (a second
    launch) -> painted page;
  - `--background` start: PSS when idle;
  - once per build: git processes for one activation from the tray menu, counted by a `git`
    wrapper first on PATH.
Floors, alternated with the builds in every round: a bare GTK + WebKitGTK window with a
20-row page (bench/app/floor_webview.c) for first paint and open PSS, and a GTK +
AppIndicator program without a web view (bench/app/floor_tray.c) for hidden and background
PSS, and the same with one check item per profile in its menu, as the tray lists them (the
menu's share of the memory is the tray's content, not the web view's). 500 profiles with two folders each; throw-away HOME and XDG folders, GIT_CONFIG_NOSYSTEM.
Prints medians, the median of the per-round ratios, and the machine's load.

  bench/app_bench.py --app before=/tmp/before/build/velmora --app after=build/velmora \\
      --tray-host build/velmora_fake_tray_host [--runs 5] [--profiles 500]
"""
import argparse
import ctypes
import json
import os
import re
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))


def log(*parts):
    print(*parts, file=sys.stderr, flush=True)


def reap():
    while True:
        try:
            pid, _ = os.waitpid(-1, os.WNOHANG)
        except ChildProcessError:
            return
        if pid == 0:
            return


def alive(pid):
    reap()
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


def children_map():
    kids = {}
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open(f"/proc/{name}/stat") as f:
                ppid = int(f.read().rsplit(")", 1)[1].split()[1])
        except (OSError, IndexError, ValueError):
            continue
        kids.setdefault(ppid, []).append(int(name))
    return kids


def tree(pid):
    kids, out, todo = children_map(), [], [pid]
    while todo:
        p = todo.pop()
        out.append(p)
        todo.extend(kids.get(p, []))
    return out


def comm(pid):
    try:
        with open(f"/proc/{pid}/comm") as f:
            return f.read().strip()
    except OSError:
        return "?"


def pss_mb(pid):
    """PSS of the process and all its descendants, in MB, and what makes it up."""
    total, parts = 0, []
    for p in tree(pid):
        try:
            with open(f"/proc/{p}/smaps_rollup") as f:
                kb = int(re.search(r"^Pss:\s+(\d+) kB", f.read(), re.M).group(1))
        except (OSError, AttributeError):
            continue
        total += kb
        parts.append(f"{comm(p)}={kb // 1024}")
    return total / 1024, " ".join(parts)


def stop(pid):
    for p in reversed(tree(pid)):
        try:
            os.kill(p, signal.SIGTERM)
        except ProcessLookupError:
            pass
    end = time.time() + 15
    while time.time() < end and any(alive(p) for p in tree(pid)):
        time.sleep(0.1)
    for p in tree(pid):
        if alive(p):
            os.kill(p, signal.SIGKILL)
    time.sleep(0.3)
    reap()


class Session:
    def __init__(self, root, tray_host):
        self.root = root
        r, w = os.pipe()
        self.xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(w), "-screen", "0", "1280x1024x24", "-nolisten", "tcp", "-noreset"],
            pass_fds=[w], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(w)
        number = b""
        while not number.endswith(b"\n"):
            c = os.read(r, 1)
            if not c:
                break
            number += c
        os.close(r)
        self.display = ":" + number.decode().strip()
        bus = os.path.join(root, "bus")
        self.bus_address = "unix:path=" + bus
        self.dbus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--address=" + self.bus_address],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        while not os.path.exists(bus):
            time.sleep(0.05)
        self.host = subprocess.Popen([tray_host], env=self.env({"HOME": root, "XDG_RUNTIME_DIR": root}), stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.host.stdout.readline()  # "ready"

    def env(self, extra):
        e = {"PATH": "/usr/bin:/bin", "DISPLAY": self.display, "DBUS_SESSION_BUS_ADDRESS": self.bus_address,
             "GIT_CONFIG_NOSYSTEM": "1", "NO_AT_BRIDGE": "1", "LANG": "C.UTF-8",
             # A release build checks the real update server after its first paint: a closed
             # port on loopback answers it instead.
             "https_proxy": "http://127.0.0.1:9", "http_proxy": "http://127.0.0.1:9"}
        e.update(extra)
        return e

    def close(self):
        for p in (self.host, self.dbus, self.xvfb):
            p.terminate()
            p.wait()


class Program:
    """One build of velmora in a home of its own."""

    def __init__(self, label, exe, session, profiles, root):
        self.label, self.exe, self.session = label, os.path.abspath(exe), session
        self.root = os.path.join(root, label)
        for d in ("home", "data", "config", "cache", "run", "bin"):
            os.makedirs(os.path.join(self.root, d), mode=0o700, exist_ok=True)
        self.count_file = os.path.join(self.root, "git-runs")
        wrapper = os.path.join(self.root, "bin", "git")
        with open(wrapper, "w") as f:
            f.write(f"#!/bin/sh\necho >> '{self.count_file}'\nexec /usr/bin/git \"$@\"\n")
        os.chmod(wrapper, 0o755)
        env = self.env()
        subprocess.run(["git", "config", "--global", "user.name", "Ada Lovelace"], env=env, check=True)
        subprocess.run(["git", "config", "--global", "user.email", "ada@example.com"], env=env, check=True)
        people = [{"id": f"p{i}", "name": "Ada Lovelace" if i == 0 else f"Person {i}",
                   "email": "ada@example.com" if i == 0 else f"p{i}@example.com",
                   "directories": [f"~/work/p{i}-a", f"~/work/p{i}-b"]} for i in range(profiles)]
        subprocess.run([self.exe, "invoke", "save_profiles", json.dumps({"profiles": people})], env=env, check=True,
                       stdout=subprocess.DEVNULL)
        settings = os.path.join(self.root, "data", "com.tarnwick.velmora", "settings.json")
        os.makedirs(os.path.dirname(settings), exist_ok=True)
        with open(settings, "w") as f:
            json.dump({"trayEnabled": True, "runInBackground": True}, f)

    def env(self):
        r = self.root
        return self.session.env({"PATH": f"{r}/bin:/usr/bin:/bin", "HOME": f"{r}/home", "XDG_DATA_HOME": f"{r}/data",
                                 "XDG_CONFIG_HOME": f"{r}/config", "XDG_CACHE_HOME": f"{r}/cache",
                                 "XDG_RUNTIME_DIR": f"{r}/run"})

    def git_runs(self):
        try:
            with open(self.count_file) as f:
                return sum(1 for _ in f)
        except OSError:
            return 0


def watch_paint(xwatch, env, argv, shot, limit_ms=120000):
    """Milliseconds to a painted page and the started program's pid (0: only watched)."""
    out = subprocess.run([xwatch, "paint", str(limit_ms), shot, "--"] + argv, env=env, capture_output=True,
                         text=True)
    fields = out.stdout.split()
    if out.returncode != 0 or len(fields) != 2:
        raise RuntimeError(f"no painted page from {argv}: {out.stdout} {out.stderr}")
    return float(fields[0]), int(fields[1])


def gdbus(env, *args):
    return subprocess.run(["gdbus", "call", "--session", "--timeout", "10"] + list(args), env=env,
                          capture_output=True, text=True).stdout


def bus_name(env, pid):
    names = gdbus(env, "--dest", "org.freedesktop.DBus", "--object-path", "/org/freedesktop/DBus", "--method",
                  "org.freedesktop.DBus.ListNames")
    for name in re.findall(r"'(:1\.[0-9]+)'", names):
        owner = gdbus(env, "--dest", "org.freedesktop.DBus", "--object-path", "/org/freedesktop/DBus", "--method",
                      "org.freedesktop.DBus.GetConnectionUnixProcessID", name)
        if owner.strip() == f"(uint32 {pid},)":
            return name
    return None


def activation_git_runs(prog, pid, person):
    """Git processes for one activation from the tray menu, and its seconds."""
    env = prog.env()
    item = "/org/ayatana/NotificationItem/com_tarnwick_velmora/Menu"
    name = None
    for _ in range(100):
        name = bus_name(env, pid)
        if name:
            break
        time.sleep(0.2)
    match, layout = None, ""
    for _ in range(60):
        layout = gdbus(env, "--dest", name or "", "--object-path", item, "--method",
                       "com.canonical.dbusmenu.GetLayout", "--", "0", "-1", "[]")
        match = re.search(r"\((\d+), \{[^}]*'label': <'" + re.escape(person + "  "), layout)
        if match:
            break
        time.sleep(0.5)
    if not match:
        raise RuntimeError(f"no menu item for {person} from {name}: {layout[:300]}")
    time.sleep(1)
    before = prog.git_runs()
    start = time.time()
    gdbus(env, "--dest", name, "--object-path", item, "--method", "com.canonical.dbusmenu.Event", "--",
          match.group(1), "clicked", "<0>", "0")
    # Done when the count has stood still for three seconds.
    last, last_change = before, time.time()
    while time.time() - last_change < 3 and time.time() - start < 300:
        time.sleep(0.2)
        now = prog.git_runs()
        if now != last:
            last, last_change = now, time.time()
    return last - before, last_change - start


def median(xs):
    return statistics.median(xs) if xs else float("nan")


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--app", action="append", required=True, help="label=path/to/velmora")
    ap.add_argument("--tray-host", required=True, help="path to velmora_fake_tray_host")
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--profiles", type=int, default=500)
    ap.add_argument("--hidden-after", type=float, default=33.0)
    ap.add_argument("--settle", type=float, default=5.0, help="seconds after the paint before PSS is read")
    ap.add_argument("--idle", type=float, default=10.0, help="seconds of --background idle before PSS is read")
    ap.add_argument("--shots", help="folder for the judged frames (PPM)")
    args = ap.parse_args()

    libc = ctypes.CDLL(None)
    libc.prctl(36, 1, 0, 0, 0)  # PR_SET_CHILD_SUBREAPER: programs started by xwatch stay ours to reap
    root = tempfile.mkdtemp(prefix="velmora-app-bench-")
    shots = args.shots or os.path.join(root, "shots")
    os.makedirs(shots, exist_ok=True)
    load_start = open("/proc/loadavg").read().split()[:3]
    session = None
    try:
        tools = os.path.join(root, "tools")
        os.makedirs(tools)
        build = [
            ("xwatch", "xwatch.c", "x11 xdamage"),
            ("floor_webview", "floor_webview.c", "gtk+-3.0 webkit2gtk-4.1"),
            ("floor_tray", "floor_tray.c", "gtk+-3.0 ayatana-appindicator3-0.1"),
        ]
        for out, src, pkgs in build:
            flags = subprocess.run(["pkg-config", "--cflags", "--libs"] + pkgs.split(), capture_output=True,
                                   text=True, check=True).stdout.split()
            subprocess.run(["cc", "-O2", "-w", "-o", os.path.join(tools, out), os.path.join(HERE, "app", src)] + flags,
                           check=True)
        xwatch = os.path.join(tools, "xwatch")
        session = Session(root, os.path.abspath(args.tray_host))
        floor_env = session.env({"HOME": root, "XDG_RUNTIME_DIR": root})
        progs = []
        for spec in args.app:
            label, exe = spec.split("=", 1)
            log(f"preparing {label}: {args.profiles} profiles with two folders each")
            progs.append(Program(label, exe, session, args.profiles, root))

        results = {p.label: {k: [] for k in ("paint", "open", "hidden", "reshow", "background")} for p in progs}
        results["floor"] = {k: [] for k in ("paint", "open", "idle", "menu")}
        git = {}

        # A first start per build writes what start-up brings in step; not measured.
        for p in progs:
            _, pid = watch_paint(xwatch, p.env(), [p.exe], os.path.join(shots, "warm.ppm"))
            time.sleep(2)
            stop(pid)

        def floor_round(r):
            ms, pid = watch_paint(xwatch, floor_env, [os.path.join(tools, "floor_webview")],
                                  os.path.join(shots, f"floor-{r}.ppm"))
            time.sleep(args.settle)
            mb, parts = pss_mb(pid)
            stop(pid)
            tray = subprocess.Popen([os.path.join(tools, "floor_tray")], env=floor_env, stderr=subprocess.DEVNULL)
            time.sleep(args.idle)
            idle, idle_parts = pss_mb(tray.pid)
            stop(tray.pid)
            tray.wait()
            results["floor"]["paint"].append(ms)
            results["floor"]["open"].append(mb)
            tray = subprocess.Popen([os.path.join(tools, "floor_tray")], stderr=subprocess.DEVNULL,
                                    env=dict(floor_env, FLOOR_CHECK_ITEMS=str(args.profiles)))
            time.sleep(args.idle)
            menu, _ = pss_mb(tray.pid)
            stop(tray.pid)
            tray.wait()
            results["floor"]["idle"].append(idle)
            results["floor"]["menu"].append(menu)
            log(f"  floor: paint {ms:.0f} ms, open {mb:.0f} MB ({parts}), no-web-view idle {idle:.0f} MB, "
                f"the same with {args.profiles} menu items {menu:.0f} MB")

        def app_round(p, r):
            env = p.env()
            res = results[p.label]
            ms, pid = watch_paint(xwatch, env, [p.exe], os.path.join(shots, f"{p.label}-{r}.ppm"))
            time.sleep(args.settle)
            open_mb, open_parts = pss_mb(pid)
            subprocess.run([xwatch, "close", "Velmora"], env=env)
            time.sleep(args.hidden_after)
            hidden_mb, hidden_parts = pss_mb(pid)
            # A second launch shows the running program's window again.
            reshow, _ = watch_paint(xwatch, env, [p.exe], os.path.join(shots, f"{p.label}-reshow-{r}.ppm"))
            time.sleep(1)
            stop(pid)
            bg = subprocess.Popen([p.exe, "--background"], env=env, stderr=subprocess.DEVNULL)
            time.sleep(args.idle)
            bg_mb, bg_parts = pss_mb(bg.pid)
            if p.label not in git:
                git[p.label] = activation_git_runs(p, bg.pid, "Person 1")
            stop(bg.pid)
            bg.wait()
            for k, v in (("paint", ms), ("open", open_mb), ("hidden", hidden_mb), ("reshow", reshow),
                         ("background", bg_mb)):
                res[k].append(v)
            log(f"  {p.label}: paint {ms:.0f} ms, open {open_mb:.0f} MB ({open_parts}), hidden {hidden_mb:.0f} MB "
                f"({hidden_parts}), reshow {reshow:.0f} ms, background {bg_mb:.0f} MB ({bg_parts})")

        for r in range(args.runs):
            log(f"round {r + 1} of {args.runs}")
            order = [("floor", None)] + [("app", p) for p in progs]
            # Alternate who goes first, so drift in the machine's load falls on all alike.
            shift = r % len(order)
            for kind, p in order[shift:] + order[:shift]:
                floor_round(r) if kind == "floor" else app_round(p, r)

        load_end = open("/proc/loadavg").read().split()[:3]
        f = results["floor"]
        rows = [("launch -> first painted page (ms)", "paint", "paint", 1.3),
                ("PSS, window open (MB)", "open", "open", 1.2),
                (f"PSS, {args.hidden_after:.0f} s after closing to the tray (MB)", "hidden", "idle", 1.2),
                ("PSS, --background idle (MB)", "background", "idle", 1.2),
                (f"PSS, {args.hidden_after:.0f} s after closing, against the floor with the same menu", "hidden",
                 "menu", 1.2),
                ("PSS, --background idle, against the floor with the same menu", "background", "menu", 1.2),
                ("show again -> painted page (ms)", "reshow", "paint", 1.3)]
        print(f"\n{args.profiles} profiles x 2 folders, {args.runs} alternated rounds; load average "
              f"{' '.join(load_start)} at start, {' '.join(load_end)} at end; {os.cpu_count()} CPUs\n")
        head = "| measure | floor | " + " | ".join(f"{p.label} | ratio" for p in progs) + " | target |"
        print(head)
        print("|" + "---|" * (head.count("|") - 1))
        for title, key, floor_key, target in rows:
            cells = [f"{median(f[floor_key]):.0f}"]
            for p in progs:
                mine = results[p.label][key]
                pairs = [a / b for a, b in zip(mine, f[floor_key]) if b]
                cells += [f"{median(mine):.0f}", f"{median(pairs):.2f}"]
            print(f"| {title} | " + " | ".join(cells) + f" | <= {target} |")
        floor_names = {"paint": "GTK + WebKitGTK, 20-row page", "idle": "GTK + AppIndicator, no web view"}
        print(f"\nfloors: paint/open = {floor_names['paint']}; hidden/background = {floor_names['idle']}, "
              f"with a 3-item menu or with {args.profiles} check items more")
        for p in progs:
            runs, secs = git.get(p.label, (0, 0))
            print(f"{p.label}: one tray activation ran {runs} git processes in {secs:.1f} s")
        print("\nraw:", json.dumps(results))
    finally:
        if session:
            session.close()
        reap()
        if not args.shots:
            shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()
