#!/usr/bin/python3
"""Plans one simulated internet: its hosts, its URL set as a Markdown tree, and the bound.

    plan.py SHAPE WORK [--seed N] [--timeout S] [--concurrency N]

Writes WORK/plan.json (hosts and URLs with their planned outcomes, read by servers.py and
report.py), WORK/tree/ (the Markdown files the checkers scan) and WORK/hosts.txt (one
"name address" a line, for the DNS server and the certificates).

A host has a name under .test (a name that can never be real), an address of its own in
127.20.0.0/14, a round trip of 20-150 ms, a keep-alive idle time-out of 5-75 s, and is served
over HTTP or HTTPS; some close after every response, some HTTPS hosts speak HTTP/2, some send
their bodies chunked. What a URL answers is written in its path, so that the servers need no
table of URLs: /ok/SIZE/slug, /status/CODE/SIZE/slug, /redirect/HOPS/SIZE/slug,
/loop/a/slug, /hang/slug and /reset/slug.
"""
import argparse
import json
import math
import os
import random

# URLs, hosts, and the shares measured on real repositories: of the URLs over HTTPS, on the
# head host, on the ten largest hosts; of the hosts holding one URL. Files: how many Markdown
# files the URLs are spread over (the first holds most of them, as a README does).
SHAPES = {
    "long-list": dict(urls=10900, hosts=3470, https=0.86, head=0.29, top10=0.41, single=0.78,
                      files=40, hangs=2),
    "cheat-sheets": dict(urls=7200, hosts=1230, https=0.99, head=0.20, top10=0.58, single=0.75,
                         files=600, hangs=1),
    "api-list": dict(urls=1750, hosts=1530, https=0.95, head=0.06, top10=0.11, single=0.98,
                     files=3, hangs=3),
    "awesome-list": dict(urls=740, hosts=23, https=1.00, head=0.95, top10=0.98, single=0.65,
                         files=2, hangs=1),
}

# What a URL answers, with its share of the URLs that are not planned hangs.
KINDS = [("ok", 0.885), ("redirect", 0.05), ("404", 0.025), ("500", 0.005), ("403", 0.012),
         ("429", 0.008), ("reset", 0.005), ("loop", 0.003), ("410", 0.007)]

REDIRECT_LIMIT = 10  # requests per URL the checkers follow before they give up


def host_counts(shape, rng):
    """URLs per host, largest first, with the shape's head, top-ten and single-URL shares."""
    urls, hosts = shape["urls"], shape["hosts"]
    head = round(shape["head"] * urls)
    top = min(10, hosts)
    tail = hosts - top
    singles = round(shape["single"] * hosts)
    tail_singles = min(singles, tail)
    top_singles = singles - tail_singles  # only when the tail is too short for them
    tail_multi = tail - tail_singles
    top_budget = round(shape["top10"] * urls) - head
    # Hosts 2..10 decay geometrically; the ones that must be singles hold one URL each.
    shared = top - 1 - top_singles
    weights = [0.75**k for k in range(shared)]
    second = [max(2, round((top_budget - top_singles) * w / sum(weights))) for w in weights]
    counts = [head] + second + [1] * top_singles
    # The rest holds at least two URLs a host, Zipf-like, never more than host 10.
    budget = urls - sum(counts) - tail_singles
    cap = max(2, min(counts))
    rest = [2] * tail_multi
    extra = budget - 2 * tail_multi
    zipf = [1 / (k + 1) for k in range(tail_multi)]
    while extra > 0 and tail_multi:
        for i in rng.choices(range(tail_multi), zipf, k=extra):
            if rest[i] < cap and extra > 0:
                rest[i] += 1
                extra -= 1
        cap += 1
    counts += rest + [1] * tail_singles
    counts[0] += urls - sum(counts)  # rounding goes to the head host
    return sorted(counts, reverse=True)


def make_hosts(shape, rng):
    counts = host_counts(shape, rng)
    urls = sum(counts)
    # The head host is served over HTTPS; the others so that the URL share matches.
    rest = urls - counts[0]
    p_tls = min(1.0, max(0.0, (shape["https"] * urls - counts[0]) / rest)) if rest else 1.0
    hosts = []
    for i, n in enumerate(counts):
        tls = i == 0 or rng.random() < p_tls
        h2 = tls and (i == 0 or rng.random() < 0.4)
        hosts.append({
            "name": f"{'www.' if rng.random() < 0.3 else ''}site{i:04d}.{rng.choice(['org', 'com', 'io', 'dev'])}.test",
            "address": f"127.20.{i // 250}.{i % 250 + 1}",
            "rtt_ms": round(rng.uniform(20, 150), 1),
            "idle_s": rng.choice([5, 10, 15, 20, 30, 60, 65, 75]),
            "tls": tls,
            "h2": h2,
            # A host that closes after every response, or that sends chunked bodies (HTTP/1.1).
            "close": not h2 and i != 0 and rng.random() < 0.1,
            "chunked": not h2 and rng.random() < 0.3,
            "urls": n,
        })
    return hosts


def body_size(rng):
    """A page body: log-normal around 60 KiB, most between 20 and 200 KiB, 2 KiB to 1 MiB."""
    return int(min(1 << 20, max(2048, rng.lognormvariate(math.log(60 * 1024), 0.9))))


def make_urls(shape, hosts, rng):
    slots = [h for h, host in enumerate(hosts) for _ in range(host["urls"])]
    rng.shuffle(slots)
    hang_at = set(rng.sample(range(len(slots)), shape["hangs"]))
    names, weights = zip(*KINDS)
    urls = []
    for n, h in enumerate(slots):
        kind = "hang" if n in hang_at else rng.choices(names, weights)[0]
        slug = f"{rng.choice(['docs', 'wiki', 'blog', 'book', 'guide', 'api', 'repo'])}-{n}"
        if kind == "ok":
            path, requests = f"/ok/{body_size(rng)}/{slug}", 1
        elif kind == "redirect":
            hops = rng.choice([1, 1, 1, 2, 2, 3])
            path, requests = f"/redirect/{hops}/{body_size(rng)}/{slug}", hops + 1
        elif kind == "loop":
            path, requests = f"/loop/a/{slug}", REDIRECT_LIMIT
        elif kind in ("hang", "reset"):
            path, requests = f"/{kind}/{slug}", 1
        else:
            path, requests = f"/status/{kind}/{rng.randint(2048, 16384)}/{slug}", 1
        scheme = "https" if hosts[h]["tls"] else "http"
        urls.append({"url": f"{scheme}://{hosts[h]['name']}{path}", "host": h, "kind": kind,
                     "requests": requests})
    return urls


def write_tree(shape, urls, tree, rng):
    """Markdown files: the first holds half the URLs (the README of a list), the rest spread."""
    files = shape["files"]
    lines = [[] for _ in range(files)]
    for n, u in enumerate(urls):
        f = 0 if files == 1 or rng.random() < 0.5 else 1 + n % (files - 1)
        lines[f].append(f"- [{u['kind']} {n}]({u['url']}) - a line of text about it.")
    for f, block in enumerate(lines):
        path = os.path.join(tree, "README.md" if f == 0 else f"docs/{f // 100:02d}/page{f:04d}.md")
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as out:
            out.write(f"# Section {f}\n\nSome prose before the links.\n\n" + "\n".join(block) + "\n")


def bound(hosts, urls, concurrency, timeout):
    """The ideal wall time at a concurrency: the sum of the per-URL round trips plus one
    set-up per host (two with TLS), shared by the slots; never less than the slowest host's own
    serial time at the per-host limit (the concurrency), nor than the time-out of a planned
    hang. A hang costs the time-out from whenever its job starts, so the limit judged is
    1.25x the bound, or the bound without the hang plus one time-out when that is more."""
    per_host = [0.0] * len(hosts)
    for u in urls:
        if u["kind"] != "hang":
            per_host[u["host"]] += u["requests"] * hosts[u["host"]]["rtt_ms"] / 1000
    setup = [(2 if h["tls"] else 1) * h["rtt_ms"] / 1000 for h in hosts]
    shared = (sum(per_host) + sum(setup)) / concurrency
    slowest = max(s + t / min(concurrency, h["urls"]) for h, s, t in zip(hosts, setup, per_host))
    longest = max(setup[u["host"]] + u["requests"] * hosts[u["host"]]["rtt_ms"] / 1000
                  for u in urls if u["kind"] != "hang")
    without_hang = max(shared, slowest, longest)
    hangs = sum(1 for u in urls if u["kind"] == "hang")
    b = max(without_hang, timeout) if hangs else without_hang
    limit = max(1.25 * b, without_hang + timeout) if hangs else 1.25 * b
    return {"bound_s": round(b, 3), "limit_s": round(limit, 3), "shared_s": round(shared, 3),
            "slowest_host_s": round(slowest, 3), "hangs": hangs}


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("shape", choices=SHAPES)
    ap.add_argument("work")
    ap.add_argument("--seed", type=int, default=19)
    ap.add_argument("--timeout", type=int, default=10)
    ap.add_argument("--concurrency", type=int, default=64)
    args = ap.parse_args()
    shape = SHAPES[args.shape]
    rng = random.Random(f"{args.shape}/{args.seed}")
    hosts = make_hosts(shape, rng)
    urls = make_urls(shape, hosts, rng)
    write_tree(shape, urls, os.path.join(args.work, "tree"), rng)
    n = len(urls)
    counts = sorted((h["urls"] for h in hosts), reverse=True)
    summary = {
        "shape": args.shape, "urls": n, "hosts": len(hosts),
        "https": round(sum(1 for u in urls if u["url"].startswith("https:")) / n, 3),
        "head": round(counts[0] / n, 3), "top10": round(sum(counts[:10]) / n, 3),
        "single": round(sum(1 for c in counts if c == 1) / len(hosts), 3),
        "h2_hosts": sum(h["h2"] for h in hosts), "closing_hosts": sum(h["close"] for h in hosts),
        "kinds": {k: sum(1 for u in urls if u["kind"] == k) for k, _ in KINDS + [("hang", 0)]},
    }
    summary.update(bound(hosts, urls, args.concurrency, args.timeout))
    with open(os.path.join(args.work, "plan.json"), "w") as f:
        json.dump({"summary": summary, "timeout": args.timeout, "concurrency": args.concurrency,
                   "hosts": hosts, "urls": urls}, f)
    with open(os.path.join(args.work, "hosts.txt"), "w") as f:
        f.writelines(f"{h['name']} {h['address']}\n" for h in hosts)
    print(json.dumps(summary))


if __name__ == "__main__":
    main()
