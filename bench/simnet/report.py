#!/usr/bin/python3
"""Judges and tabulates the runs of the simulated internet.

    report.py record PLAN NAME KIND TIME STATS OUT [JSON]   one line of JSON on stdout
    report.py table ROWS...                                  the tables, one per shape

record: KIND is korvel or linkinator; TIME is GNU time's "TIME wall user sys rss" line, STATS
the servers' counters of the run, OUT the checker's output and JSON korvel's --json-out file.
Every URL's outcome is compared with the plan, by the rules of the checker: korvel passes
401/403/408/429 and time-outs; linkinator fails every status of 400 or more and every
failed exchange.
"""
import json
import re
import sys

KORVEL_FAILS = {"404": 404, "500": 500, "410": 410, "reset": 0, "loop": 0}
LINKINATOR_OK = {"ok", "redirect"}


def korvel_outcomes(plan, out_path, json_path):
    """(URLs the checker reported, differences from the plan: [(url, expected, got)])."""
    with open(out_path, errors="replace") as f:
        summary = re.findall(r"Checked (\d+) URLs: (\d+) OK, (\d+) failed", f.read())
    try:
        with open(json_path) as f:
            failures = {r["url"]: r for r in json.load(f) or []}
    except (OSError, ValueError) as e:
        return 0, [("(run)", "a JSON file of failures", str(e))]
    diffs = []
    if not summary or int(summary[-1][0]) != len(plan["urls"]):
        diffs.append(("(run)", f"Checked {len(plan['urls'])} URLs", summary[-1] if summary else "no summary"))
    for u in plan["urls"]:
        want = KORVEL_FAILS.get(u["kind"])
        got = failures.pop(u["url"], None)
        if want is None and got is not None:
            diffs.append((u["url"], "pass", f"fail {got['status']} {got['error']}"))
        elif want is not None and (got is None or got["status"] != want):
            diffs.append((u["url"], f"fail {want}", "pass" if got is None else f"fail {got['status']} {got['error']}"))
    diffs += [(url, "not in the set", "reported") for url in failures]
    return (int(summary[-1][0]) if summary else 0), diffs


def linkinator_outcomes(plan, out_path):
    try:
        with open(out_path) as f:
            links = json.load(f)["links"]
    except (OSError, ValueError, KeyError) as e:
        return 0, [("(run)", "linkinator's JSON", str(e))]
    state = {}
    for link in links:
        if state.get(link["url"]) != "BROKEN":
            state[link["url"]] = link["state"]
    diffs = []
    for u in plan["urls"]:
        want = "OK" if u["kind"] in LINKINATOR_OK else "BROKEN"
        got = state.get(u["url"], "not checked")
        if got != want:
            diffs.append((u["url"], want, got))
    return sum(1 for u in plan["urls"] if u["url"] in state), diffs


def record(plan_path, name, kind, time_path, stats_path, out_path, json_path=None):
    with open(plan_path) as f:
        plan = json.load(f)
    with open(time_path) as f:
        timed = [line.split() for line in f if line.startswith("TIME ")]
    wall, user, sys_, rss = (float(x) for x in timed[-1][1:5]) if timed else (0, 0, 0, 0)
    with open(stats_path) as f:
        stats = json.load(f)
    reported, diffs = (korvel_outcomes(plan, out_path, json_path) if kind == "korvel"
             else linkinator_outcomes(plan, out_path))
    print(json.dumps({
        "shape": plan["summary"]["shape"], "name": name, "wall": wall, "cpu": round(user + sys_, 2),
        "rss_mib": round(rss / 1024, 1), "stats": stats, "reported": reported, "differences": len(diffs),
        "examples": diffs[:3], "summary": plan["summary"], "concurrency": plan["concurrency"],
    }))


def busy_slots(row):
    """The mean of the servers' busy gauge over the run, and its means per two seconds."""
    seconds = row["stats"].get("busy_per_s", [])[: max(1, round(row["wall"]))]
    mean = sum(seconds) / len(seconds) if seconds else 0
    pairs = [sum(seconds[i:i + 2]) / len(seconds[i:i + 2]) for i in range(0, len(seconds), 2)]
    return mean, pairs


def table(paths):
    rows = [json.loads(line) for p in paths for line in open(p) if line.strip()]
    shapes = list(dict.fromkeys(r["shape"] for r in rows))
    for shape in shapes:
        mine = [r for r in rows if r["shape"] == shape]
        s = mine[0]["summary"]
        print(f"\n{shape}: {s['urls']} URLs on {s['hosts']} hosts, {s['https'] * 100:.0f} % HTTPS, head host "
              f"{s['head'] * 100:.0f} %, top 10 {s['top10'] * 100:.0f} %, one-URL hosts {s['single'] * 100:.0f} %, "
              f"{s['h2_hosts']} HTTP/2 hosts, {s['closing_hosts']} closing after each response, "
              f"{s['hangs']} planned hangs")
        print(f"bound {s['bound_s']:.2f} s (shared round trips {s['shared_s']:.2f} s, slowest host "
              f"{s['slowest_host_s']:.2f} s), limit {s['limit_s']:.2f} s")
        print("| checker | wall s | x bound | within limit | CPU s | peak RSS MiB | connections | TLS | HTTP/2 | "
              "requests | MiB read | DNS queries | slots busy | URLs reported | outcomes as planned | server CPU s |")
        print("|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|")
        print(f"| bound | {s['bound_s']:.2f} | 1.00 | | | | | | | | | | | {s['urls']} | | |")
        for r in mine:
            st = r["stats"]
            ok = "yes" if r["differences"] == 0 else f"no: {r['differences']} differ"
            mean, _ = busy_slots(r)
            print(f"| {r['name']} | {r['wall']:.2f} | {r['wall'] / s['bound_s']:.2f} | "
                  f"{'yes' if r['wall'] <= s['limit_s'] else 'no'} | {r['cpu']:.2f} | {r['rss_mib']:.1f} | "
                  f"{st['connections']} | {st['tls']} | {st['h2']} | {st['requests']} | "
                  f"{st['bytes'] / 1048576:.1f} | {st['dns']} | {mean:.1f} | {r['reported']} | {ok} | "
                  f"{st['server_cpu_s']:.2f} |")
        for r in mine:
            _, pairs = busy_slots(r)
            print(f"  {r['name']}: slots busy (of {r.get('concurrency', '?')}) per 2 s: "
                  + " ".join(f"{b:.0f}" for b in pairs))
            slot_s = r["stats"].get("slot_s")
            if slot_s:
                idle = r["wall"] * r["concurrency"] - sum(slot_s.values())
                rest = f"idle {idle:.0f}" if idle >= 0 else f"{-idle:.0f} beyond its concurrency"
                print(f"  {r['name']}: slot-seconds: set-up {slot_s['setup']:.0f}, waiting for answers "
                      f"{slot_s['wait']:.0f}, bodies {slot_s['body']:.0f}, {rest} (the bound's "
                      f"round trips and set-ups: {s['shared_s'] * r['concurrency']:.0f})")
        for r in mine:
            for url, want, got in r["examples"]:
                print(f"  {r['name']}: {url}: planned {want}, got {got}")


if __name__ == "__main__":
    if sys.argv[1] == "record":
        record(*sys.argv[2:])
    else:
        table(sys.argv[2:])
