#!/usr/bin/env python3
"""The composite action in action.yml, run the way the runner runs it: its steps in order, each
`if:` and `${{ }}` expression evaluated, `run:` steps under `bash -eo pipefail` with
GITHUB_OUTPUT and GITHUB_STEP_SUMMARY in temporary files, and actions/cache/restore and
actions/cache/save played by a directory of saved entries (an exact key, else the newest entry
under a restore key). The runner's tools that would build
or install (cmake, apt-get, sudo) are stand-ins that record their calls; cmake's build hands
over the release tree's binary, which is never rebuilt or reconfigured. The checked tree is a
fixture whose links point at a server started here on 127.0.0.1, which also stands in for the
release host."""
import hashlib
import http.server
import os
import re
import shutil
import stat
import subprocess
import sys
import tempfile
import threading
import unittest
from pathlib import Path

import yaml

SOURCE = Path(sys.argv.pop(1))
BUILT = SOURCE / "build" / "release" / "korvel"
EXPRESSION = re.compile(r"\$\{\{\s*(.*?)\s*\}\}")
# The actions the action uses, at their current major versions.
CACHE_RESTORE = "actions/cache/restore@v5"
CACHE_SAVE = "actions/cache/save@v5"
SUPPORTED = "ubuntu-24.04 and ubuntu-24.04-arm runners"


class Expression:
    """GitHub's expression language, as much as the action uses: contexts and their properties
    (null when absent), string literals, ==, !=, !, && and || (which give an operand, not a
    boolean), parentheses."""
    TOKEN = re.compile(r"\s*(?:('(?:[^']|'')*')|(==|!=|&&|\|\||!|\(|\))|([A-Za-z_][\w.-]*))")

    def __init__(self, text, context):
        self.tokens, self.context, position = [], context, 0
        while position < len(text.rstrip()):
            match = self.TOKEN.match(text, position)
            assert match, f"cannot read {text!r} at {position}"
            self.tokens.append(match.groups())
            position = match.end()

    @staticmethod
    def truthy(value):
        return value not in (None, "", False, 0)

    @staticmethod
    def text(value):
        return "" if value is None else ("true" if value is True else
                                         "false" if value is False else str(value))

    def value(self):
        result = self.alternatives()
        assert not self.tokens, f"left over: {self.tokens}"
        return result

    def alternatives(self):
        left = self.all_of()
        while self.tokens and self.tokens[0][1] == "||":
            self.tokens.pop(0)
            right = self.all_of()
            left = left if self.truthy(left) else right
        return left

    def all_of(self):
        left = self.comparison()
        while self.tokens and self.tokens[0][1] == "&&":
            self.tokens.pop(0)
            right = self.comparison()
            left = right if self.truthy(left) else left
        return left

    def comparison(self):
        left = self.unary()
        if self.tokens and self.tokens[0][1] in ("==", "!="):
            operator = self.tokens.pop(0)[1]
            right = self.unary()
            same = self.text(left).lower() == self.text(right).lower()
            return same if operator == "==" else not same
        return left

    def unary(self):
        literal, operator, name = self.tokens.pop(0)
        if operator == "!":
            return not self.truthy(self.unary())
        if operator == "(":
            inner = self.alternatives()
            assert self.tokens.pop(0)[1] == ")"
            return inner
        if literal is not None:
            return literal[1:-1].replace("''", "'")
        if name in ("true", "false"):
            return name == "true"
        value = self.context
        for part in name.split("."):
            value = value.get(part) if isinstance(value, dict) else None
        return value


def read_file_commands(path):
    """The name=value and name<<DELIMITER forms of a GITHUB_OUTPUT file."""
    values, lines = {}, path.read_text().splitlines()
    while lines:
        line = lines.pop(0)
        if "<<" in line and ("=" not in line or line.index("<<") < line.index("=")):
            name, delimiter = line.split("<<", 1)
            body = []
            while (next_line := lines.pop(0)) != delimiter:
                body.append(next_line)
            values[name] = "\n".join(body)
        elif line:
            name, value = line.split("=", 1)
            values[name] = value
    return values


STAND_INS = {
    # Configuring makes the tree; building hands over the release tree's binary.
    "cmake": f"""#!/bin/bash
echo "cmake $*" >> "$KORVEL_TEST_CALLS"
while (($#)); do
  case $1 in
    -B) mkdir -p "$2"; shift ;;
    --build) cp "{BUILT}" "$2/korvel"; shift ;;
  esac
  shift
done
""",
    "apt-get": '#!/bin/bash\necho "apt-get $*" >> "$KORVEL_TEST_CALLS"\n',
    "sudo": '#!/bin/bash\necho "sudo $*" >> "$KORVEL_TEST_CALLS"\nexec "$@"\n',
}


class Runner:
    """What the action needs of a runner: contexts, expressions, file commands, steps, the
    cache service."""

    def __init__(self, root, inputs, cache, github=None, env=None):
        self.action = yaml.safe_load((SOURCE / "action.yml").read_text())
        self.temp, self.cache, self.workspace = root / "temp", cache, root / "work"
        self.temp.mkdir(exist_ok=True)
        self.tools = root / "tools"
        self.tools.mkdir(exist_ok=True)
        for name, script in STAND_INS.items():
            (self.tools / name).write_text(script)
            (self.tools / name).chmod(0o755)
        self.calls = root / "calls"
        self.calls.write_text("")
        self.env = {"RUNNER_OS": "Linux", "RUNNER_ARCH": "X64", "ImageOS": "ubuntu24",
                    "ImageVersion": "20261201.1", **(env or {})}
        self.context = {
            "github": {"server_url": "http://127.0.0.1:9/hub", "repository": "owner/repo",
                       "sha": "0123abcd", "token": "token-of-the-job", "event": {},
                       "action_path": str(SOURCE), "workspace": str(self.workspace),
                       "action_ref": "main", "action_repository": "owner/korvel",
                       **(github or {})},
            "runner": {"temp": str(self.temp), "os": self.env["RUNNER_OS"],
                       "arch": self.env["RUNNER_ARCH"]},
            "steps": {},
        }
        declared = self.action["inputs"]
        unknown = set(inputs) - set(declared)
        assert not unknown, f"inputs the action does not declare: {unknown}"
        self.context["inputs"] = {
            name: inputs.get(name, self.substitute(str(spec.get("default", ""))))
            for name, spec in declared.items()}
        self.summary = ""
        self.stdout = ""
        self.ran = []

    def evaluate(self, expression):
        return Expression(expression, self.context).value()

    def substitute(self, text):
        return EXPRESSION.sub(lambda m: Expression.text(self.evaluate(m.group(1))), text)

    def environment(self):
        env = {k: v for k, v in os.environ.items()
               if not k.startswith(("GITHUB_", "RUNNER_", "KORVEL_", "Image"))
               and "proxy" not in k.lower()}
        env.update(self.env, RUNNER_TEMP=str(self.temp), GITHUB_ACTION_PATH=str(SOURCE),
                   GITHUB_WORKSPACE=str(self.workspace), KORVEL_TEST_CALLS=str(self.calls),
                   PATH=f"{self.tools}:{env['PATH']}")
        return env

    def run(self):
        """Runs the steps until one fails; returns that step's status, or 0."""
        for number, step in enumerate(self.action["runs"]["steps"]):
            if "if" in step and not Expression.truthy(self.evaluate(step["if"])):
                continue
            self.ran.append(step["name"])
            outputs, status = (self.uses(step) if "uses" in step else self.run_step(number, step))
            if "id" in step:
                self.context["steps"][step["id"]] = {"outputs": outputs}
            if status != 0:
                return status
        return 0

    def run_step(self, number, step):
        assert step["shell"] == "bash", step
        files = {name: self.temp / f"{name}.{number}" for name in ("output", "summary")}
        for f in files.values():
            f.write_text("")
        env = self.environment()
        env.update({k: self.substitute(str(v)) for k, v in step.get("env", {}).items()})
        env.update(GITHUB_OUTPUT=str(files["output"]), GITHUB_STEP_SUMMARY=str(files["summary"]))
        cwd = self.substitute(step.get("working-directory", "${{ github.workspace }}"))
        script = self.temp / f"step.{number}.sh"
        script.write_text(self.substitute(step["run"]))
        done = subprocess.run(["bash", "--noprofile", "--norc", "-eo", "pipefail", script],
                              cwd=cwd, env=env, capture_output=True, text=True, timeout=240)
        self.stdout += done.stdout
        self.summary += files["summary"].read_text()
        return read_file_commands(files["output"]), done.returncode

    def uses(self, step):
        """actions/cache/restore and save: an entry is a copy of the path, under its key."""
        inputs = {k: self.substitute(str(v)) for k, v in step["with"].items()}
        path, entry = Path(inputs["path"]), self.cache / inputs["key"]
        if step["uses"] == CACHE_RESTORE:
            if not entry.exists():
                # Else the newest entry whose key begins with one of the restore keys.
                prefixes = inputs.get("restore-keys", "").split()
                matches = sorted((e for e in self.cache.iterdir()
                                  if any(e.name.startswith(p) for p in prefixes)),
                                 key=lambda e: e.stat().st_mtime_ns)
                if not matches:
                    return {"cache-hit": "false"}, 0
                shutil.rmtree(path, ignore_errors=True)
                shutil.copytree(matches[-1], path)
                return {"cache-hit": "false", "cache-matched-key": matches[-1].name}, 0
            shutil.rmtree(path, ignore_errors=True)
            shutil.copytree(entry, path)
            return {"cache-hit": "true", "cache-matched-key": inputs["key"]}, 0
        assert step["uses"] == CACHE_SAVE, step["uses"]
        if not entry.exists() and path.exists():
            shutil.copytree(path, entry)
        return {}, 0

    def outputs(self):
        return {name: self.substitute(spec["value"])
                for name, spec in self.action["outputs"].items()}

    def recorded_calls(self):
        return self.calls.read_text().splitlines()


class Handler(http.server.BaseHTTPRequestHandler):
    release = {}  # path -> bytes, the release host's files
    requests = {}  # path -> how many times it was asked for

    def do_GET(self):
        Handler.requests[self.path] = Handler.requests.get(self.path, 0) + 1
        body = self.release.get(self.path)
        status = 200 if body is not None or self.path.startswith("/ok") else 404
        self.send_response(status)
        self.send_header("Content-Length", str(len(body or b"")))
        self.end_headers()
        self.wfile.write(body or b"")

    def log_message(self, *args):
        pass


def build_release_package(directory):
    """A package as the release workflow attaches it: the stripped binary under usr/bin."""
    stage = directory / "stage"
    (stage / "DEBIAN").mkdir(parents=True)
    (stage / "usr" / "bin").mkdir(parents=True)
    subprocess.run(["strip", "-o", stage / "usr/bin/korvel", BUILT], check=True)
    (stage / "DEBIAN" / "control").write_text(
        "Package: korvel\nVersion: 0.2.0\nArchitecture: amd64\nMaintainer: korvel <k@127.0.0.1>\n"
        "Depends: libc6 (>= 2.34), libcurl4 (>= 7.87) | libcurl4t64, libfmt9\n"
        "Description: fast link checker\n")
    deb = directory / "korvel_0.2.0_amd64.deb"
    subprocess.run(["dpkg-deb", "--root-owner-group", "-Zxz", "--build", stage, deb], check=True,
                   capture_output=True)
    return deb


class ActionTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory(prefix="korvel-action-")
        cls.deb = build_release_package(Path(cls.tmp.name))
        cls.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        cls.thread = threading.Thread(target=cls.server.serve_forever)
        cls.thread.start()
        cls.base = f"http://127.0.0.1:{cls.server.server_port}"

    @classmethod
    def tearDownClass(cls):
        cls.server.shutdown()
        cls.thread.join()
        cls.server.server_close()
        cls.tmp.cleanup()

    def setUp(self):
        Handler.release = {}
        tmp = tempfile.TemporaryDirectory(prefix="korvel-action-")
        self.addCleanup(tmp.cleanup)
        self.root = Path(tmp.name)
        self.cache = self.root / "cache-service"
        self.cache.mkdir()

    def fixture(self, root):
        workspace = root / "work"
        (workspace / "docs").mkdir(parents=True)
        (workspace / "empty").mkdir()
        (workspace / "empty" / "notes.txt").write_text("no links here\n")
        (workspace / "README.md").write_text(
            f"Start at {self.base}/ok/readme\nand not at {self.base}/gone\n")
        (workspace / "docs" / "guide.md").write_text(
            f"# Guide\n\nSee {self.base}/ok/guide and\nthe [gone page]({self.base}/gone).\n")
        (workspace / "site" / "docs").mkdir(parents=True)
        (workspace / "site" / "docs" / "a.md").write_text(f"x {self.base}/gone\n")

    def run_action(self, github=None, env=None, cache=None, files=None, **inputs):
        """One job: a fresh runner with the fixture checked out, and files (path: text) beside
        it; the cache service is the test's unless given."""
        root = Path(tempfile.mkdtemp(dir=self.root))
        self.fixture(root)
        for path, text in (files or {}).items():
            (root / "work" / path).parent.mkdir(parents=True, exist_ok=True)
            (root / "work" / path).write_text(text)
        runner = Runner(root, inputs, cache or self.cache, github, env)
        return runner.run(), runner

    def test_runs_with_failures_and_without(self):
        gone = f"{self.base}/gone"
        annotation = f"::error file=docs/guide.md,line=4,col=17,title=Broken link::404 {gone}"
        cases = [
            # inputs, action status, exit-code, failed, annotated, summary holds
            ({"targets": "docs"}, 1, "1", "1", True, gone),
            ({"targets": "docs", "fail-on-failures": "false"}, 0, "0", "1", True, gone),
            ({"targets": "docs", "annotate": "false"}, 1, "1", "1", False, gone),
            ({"targets": "docs/guide.md", "timeout": "5", "retries": "0"}, 1, "1", "1", True,
             gone),
            ({"targets": "empty"}, 1, "1", "0", False, "korvel found no URLs."),
            ({"targets": "empty", "fail-if-empty": "false"}, 0, "0", "0", False,
             "korvel found no URLs."),
            ({"targets": "  empty\n docs,empty \n", "timeout": "5", "concurrency": "2",
              "http2": "true", "check-fragments": "true"},
             1, "1", "1", True, gone),
        ]
        for inputs, status, exit_code, failed, annotated, summary in cases:
            with self.subTest(inputs=inputs):
                got, runner = self.run_action(**inputs)
                outputs = runner.outputs()
                self.assertEqual(got, status, runner.stdout)
                self.assertEqual((outputs["exit-code"], outputs["failed"]), (exit_code, failed))
                self.assertIn(summary, runner.summary)
                self.assertEqual(annotation in runner.stdout.splitlines(), annotated,
                                 runner.stdout)
                if annotated:
                    self.assertEqual(runner.stdout.count("::error "), 1)
                if failed == "1":
                    # Under the workspace, for a later step to upload.
                    for output in ["json", "report"]:
                        self.assertEqual(Path(outputs[output]).parent,
                                         runner.workspace / ".korvel")
                    report = Path(outputs["report"]).read_text()
                    self.assertEqual(runner.summary, report)
                    self.assertIn("http://127.0.0.1:9/hub/owner/repo/blob/0123abcd/docs/guide.md",
                                  report)
                    self.assertIn(f'"{gone}"', Path(outputs["json"]).read_text())
                if "empty" == inputs.get("targets"):
                    self.assertEqual((outputs["json"], outputs["report"]), ("", ""))

    def test_exclusions_leave_urls_and_files_out(self):
        cases = [
            # inputs, exit-code, the files annotated
            ({"exclude": "/gone$"}, "0", []),
            ({"exclude": "  \n127\\.0\\.0\\.1:\\d+/gone\n\n"}, "0", []),
            ({"exclude-path": "docs/\n  site/  \n"}, "1", ["README.md"]),
            ({"exclude-path": "README.md", "exclude": "/nothing-matches"}, "1",
             ["docs/guide.md", "site/docs/a.md"]),
        ]
        for inputs, exit_code, files in cases:
            with self.subTest(inputs=inputs):
                status, runner = self.run_action(targets=".", **inputs)
                self.assertEqual(runner.outputs()["exit-code"], exit_code, runner.stdout)
                self.assertEqual(status, int(exit_code))
                annotated = sorted(l.split(",")[0].removeprefix("::error file=")
                                   for l in runner.stdout.splitlines()
                                   if l.startswith("::error file="))
                self.assertEqual(annotated, files, runner.stdout)

    def test_local_links_are_checked_unless_turned_off(self):
        files = {"local/a.md": "# A\n\nSee [b](b.md) and [A](#a).\n"}
        status, runner = self.run_action(targets="local", files=files)
        self.assertEqual(status, 1, runner.stdout)
        self.assertEqual(runner.outputs()["failed"], "1")
        self.assertIn("::error file=local/a.md,line=3,col=9,title=Broken link::"
                      "b.md: file not found: local/b.md", runner.stdout.splitlines())
        status, runner = self.run_action(targets="local", local="false", files=files)
        self.assertEqual(status, 1, runner.stdout)
        self.assertIn("korvel found no URLs.", runner.summary)

    def test_a_file_target_is_annotated_on_its_lines(self):
        status, runner = self.run_action(targets="docs README.md")
        self.assertEqual(status, 1)
        self.assertEqual(sorted(l for l in runner.stdout.splitlines() if l.startswith("::error")),
                         [f"::error file=README.md,line=2,col=12,title=Broken link::404 "
                          f"{self.base}/gone",
                          f"::error file=docs/guide.md,line=4,col=17,title=Broken link::404 "
                          f"{self.base}/gone"])

    def test_report_links_name_the_pull_requests_head_and_the_working_directory(self):
        event = {"pull_request": {"head": {"sha": "feedbeef"}}}
        cases = [
            # github context, inputs, the file link in the report, the annotation's file
            ({}, {"targets": "docs"}, "blob/0123abcd/docs/guide.md", "docs/guide.md"),
            ({"event": event}, {"targets": "docs"}, "blob/feedbeef/docs/guide.md",
             "docs/guide.md"),
            ({"event": event}, {"working-directory": "site", "targets": "docs"},
             "blob/feedbeef/site/docs/a.md", "site/docs/a.md"),
            ({}, {"working-directory": "./site/", "targets": "."}, "blob/0123abcd/site/docs/a.md",
             "site/docs/a.md"),
            ({"event": event}, {"targets": "docs", "repo-blob-base": "https://h/x"},
             "https://h/x/docs/guide.md", "docs/guide.md"),
        ]
        for github, inputs, link, file in cases:
            with self.subTest(github=github, inputs=inputs):
                status, runner = self.run_action(github=github, **inputs)
                self.assertEqual(status, 1, runner.stdout)
                self.assertIn(f"{link}#L", Path(runner.outputs()["report"]).read_text())
                errors = [l for l in runner.stdout.splitlines() if l.startswith("::error ")]
                self.assertEqual(len(errors), 1, runner.stdout)
                self.assertTrue(errors[0].startswith(f"::error file={file},line="), errors[0])

    def test_args_reach_korvel_as_separate_words(self):
        cases = [
            # args, action status, exit-code: --fail-on-failures=false reached korvel
            ("--fail-on-failures=false", 0, "0"),
            ("--timeout 5\n  --fail-on-failures=false  ", 0, "0"),
            ("--no-such-flag", 1, "1"),
        ]
        for args, status, exit_code in cases:
            with self.subTest(args=args):
                got, runner = self.run_action(targets="docs", args=args)
                self.assertEqual((got, runner.outputs()["exit-code"]), (status, exit_code),
                                 runner.stdout)

    def test_inputs_reach_korvel_as_arguments_not_as_code(self):
        marker = self.root / "marker"
        status, runner = self.run_action(targets=f"$(touch {marker}) `touch {marker}` docs",
                                         concurrency=f"2; touch {marker}",
                                         args=f"$(touch {marker}) ;touch {marker}; `touch {marker}`")
        self.assertFalse(marker.exists())
        self.assertEqual(status, 1)
        self.assertEqual(runner.outputs()["exit-code"], "1")

    def test_a_red_run_keeps_its_build_and_a_hit_installs_and_builds_nothing(self):
        build_steps = {"Install the build dependencies", "Build korvel", "Save korvel"}
        first_status, first = self.run_action(targets="docs")
        self.assertEqual(first_status, 1)
        self.assertLessEqual(build_steps, set(first.ran))
        self.assertLess(first.ran.index("Save korvel"), first.ran.index("Check links"))
        self.assertTrue(any(c.startswith("cmake --build") for c in first.recorded_calls()))
        # The cache holds the stripped binary and the names of its libraries' packages.
        [entry] = [e for e in self.cache.iterdir() if e.name.startswith("korvel-bin-")]
        self.assertRegex(entry.name, r"^korvel-bin-ubuntu24-20261201\.1-X64-[0-9a-f]{16}$")
        self.assertEqual(sorted(p.name for p in entry.iterdir()), ["korvel", "runtime-packages"])
        self.assertNotIn(".debug_info", subprocess.run(
            ["readelf", "-S", entry / "korvel"], capture_output=True, text=True).stdout)
        self.assertIn("libcurl4", (entry / "runtime-packages").read_text().split())

        second_status, second = self.run_action(targets="docs")
        self.assertEqual(second_status, 1)
        self.assertFalse(build_steps & set(second.ran), second.ran)
        self.assertIn("Install the run-time libraries", second.ran)
        self.assertEqual(second.recorded_calls(), [])
        self.assertEqual(second.stdout.count("::error file=docs/guide.md,line=4,col=17"), 1)

        # An image without one of the libraries gets it, and nothing else is installed.
        with (entry / "runtime-packages").open("a") as packages:
            packages.write("korvel-emulated-missing-library\n")
        third_status, third = self.run_action(targets="docs")
        self.assertEqual(third_status, 1)
        installs = [c for c in third.recorded_calls() if c.startswith("apt-get install")]
        self.assertEqual(len(installs), 1, third.recorded_calls())
        self.assertTrue(installs[0].endswith(" korvel-emulated-missing-library"), installs)
        self.assertFalse(any(c.startswith("cmake") for c in third.recorded_calls()))

    def test_the_results_cache_spares_the_passes_of_earlier_runs_red_ones_too(self):
        def job(run_id, **inputs):
            # The input named like run_action's cache service goes to the runner directly.
            root = Path(tempfile.mkdtemp(dir=self.root))
            self.fixture(root)
            github = {"workflow": "links", "job": "check", "run_id": run_id, "run_attempt": "1"}
            runner = Runner(root, {"targets": "docs", **inputs}, self.cache, github)
            return runner.run(), runner

        before = Handler.requests.copy()
        first_status, first = job("101")
        self.assertEqual(first_status, 1, first.stdout)
        self.assertIn("Save the link results", first.ran)
        saved = sorted(e.name for e in self.cache.iterdir() if e.name.startswith("korvel-results"))
        self.assertEqual(saved, ["korvel-results-links-check-101-1"])

        second_status, second = job("102")
        self.assertEqual(second_status, 1, second.stdout)
        self.assertEqual(second.outputs()["failed"], "1")
        saved = sorted(e.name for e in self.cache.iterdir() if e.name.startswith("korvel-results"))
        self.assertEqual(saved, ["korvel-results-links-check-101-1",
                                 "korvel-results-links-check-102-1"])
        # The pass was asked for once, the failure on every run.
        self.assertEqual(Handler.requests["/ok/guide"] - before.get("/ok/guide", 0), 1)
        self.assertEqual(Handler.requests["/gone"] - before.get("/gone", 0), 2)

        third_status, third = job("103", **{"cache": "false"})
        self.assertEqual(third_status, 1, third.stdout)
        self.assertFalse({"Restore the link results", "Save the link results"} & set(third.ran))
        self.assertEqual(Handler.requests["/ok/guide"] - before.get("/ok/guide", 0), 2)

    def test_only_changed_checks_the_lines_a_pull_request_adds_or_changes(self):
        git = ["git", "-c", "user.name=t", "-c", "user.email=t@127.0.0.1", "-c",
               "init.defaultBranch=main", "-c", "commit.gpgsign=false"]
        origin = self.root / "origin"
        self.fixture(origin)
        repo = origin / "work"
        subprocess.run(git + ["init", "-q"], cwd=repo, check=True)
        subprocess.run(git + ["add", "."], cwd=repo, check=True)
        subprocess.run(git + ["commit", "-q", "-m", "base"], cwd=repo, check=True)
        base = subprocess.run(["git", "rev-parse", "HEAD"], cwd=repo, check=True,
                              capture_output=True, text=True).stdout.strip()
        with (repo / "docs" / "guide.md").open("a") as guide:
            guide.write(f"New: {self.base}/ok/added and {self.base}/gone/added\n")
        subprocess.run(git + ["commit", "-q", "-am", "head"], cwd=repo, check=True)

        def job(**inputs):
            root = Path(tempfile.mkdtemp(dir=self.root))
            # A shallow checkout of the head: the base commit is not in it.
            subprocess.run(["git", "clone", "-q", "--depth=1", f"file://{repo}", root / "work"],
                           check=True)
            runner = Runner(root, inputs, self.cache,
                            {"event": {"pull_request": {"base": {"sha": base}}}})
            return runner.run(), runner

        status, runner = job(targets="docs", cache="false", **{"only-changed": "true"})
        self.assertEqual(status, 1, runner.stdout)
        self.assertEqual(runner.outputs()["failed"], "1")
        self.assertIn("Checked 2 URLs: 1 OK, 1 failed, 2 left out as unchanged", runner.stdout)
        self.assertIn(f"404 {self.base}/gone/added", runner.stdout)

        status, runner = job(targets="docs", cache="false")
        self.assertEqual(runner.outputs()["failed"], "2", runner.stdout)

    def test_the_key_names_the_image_and_the_architecture(self):
        keys = set()
        for env in [{}, {"ImageVersion": "20261208.1"}, {"RUNNER_ARCH": "ARM64"},
                    {"ImageOS": ""}]:
            with self.subTest(env=env):
                status, runner = self.run_action(env=env, targets="docs")
                self.assertEqual(status, 1, runner.stdout)
                self.assertIn("Build korvel", runner.ran)
                keys.add(runner.context["steps"]["runner"]["outputs"]["key"])
        self.assertEqual(len(keys), 4, keys)
        # Without ImageOS (a container), the key names the system's release.
        self.assertTrue(any(k.startswith("korvel-bin-debian12-X64-") for k in keys), keys)

    def test_an_unsupported_runner_fails_at_once_with_one_error_line(self):
        cases = [{"RUNNER_OS": "macOS", "ImageOS": "macos15"},
                 {"RUNNER_OS": "Windows", "ImageOS": "win25"},
                 {"ImageOS": "ubuntu22", "ImageVersion": "20261201.1"},
                 {"ImageOS": "ubuntu20"}]
        for env in cases:
            with self.subTest(env=env):
                status, runner = self.run_action(env=env)
                self.assertEqual(status, 1)
                self.assertEqual(runner.ran, ["Check the runner"])
                [line] = runner.stdout.splitlines()
                self.assertTrue(line.startswith("::error title=korvel::"), line)
                self.assertIn(SUPPORTED, line)
                self.assertEqual(runner.recorded_calls(), [])

    def publish_release(self, tag, sums=None):
        deb = self.deb.read_bytes()
        digest = sums or hashlib.sha256(deb).hexdigest()
        prefix = f"/hub/owner/korvel/releases/download/{tag}"
        Handler.release = {f"{prefix}/{self.deb.name}": deb,
                           f"{prefix}/SHA256SUMS": f"{digest}  {self.deb.name}\n".encode()}

    def test_from_a_release_tag_the_package_is_downloaded_and_verified(self):
        self.publish_release("v0.2.0")
        github = {"server_url": f"{self.base}/hub", "action_ref": "v0.2.0"}
        status, runner = self.run_action(github=github, targets="docs")
        self.assertEqual(status, 1, runner.stdout)
        self.assertIn("Download the release", runner.ran)
        self.assertNotIn("Build korvel", runner.ran)
        self.assertEqual(runner.recorded_calls(), [])
        self.assertIn("::error file=docs/guide.md,line=4,col=17", runner.stdout)
        [entry] = [e for e in self.cache.iterdir() if e.name.startswith("korvel-bin-")]
        unpacked = subprocess.run(["dpkg-deb", "--fsys-tarfile", self.deb], check=True,
                                  capture_output=True).stdout
        self.assertIn((entry / "korvel").read_bytes(), unpacked)
        self.assertEqual((entry / "runtime-packages").read_text().split(),
                         ["libc6", "libcurl4", "libfmt9"])

    def test_a_package_that_does_not_match_its_sum_stops_the_run(self):
        self.publish_release("v0.2.0", sums="0" * 64)
        github = {"server_url": f"{self.base}/hub", "action_ref": "v0.2.0"}
        status, runner = self.run_action(github=github, targets="docs")
        self.assertEqual(status, 1)
        self.assertEqual(runner.ran[-1], "Download the release")
        [line] = [l for l in runner.stdout.splitlines() if l.startswith("::")]
        self.assertTrue(line.startswith("::error title=korvel::korvel_0.2.0_amd64.deb"), line)
        self.assertIn("SHA-256", line)
        self.assertEqual(list(self.cache.iterdir()), [])

    def test_without_such_a_release_the_action_builds(self):
        self.publish_release("v0.2.0")
        cases = [
            # the action's ref, the runner, whether the release host is asked
            ("v0.1.9", {}, True),  # a tag without a release
            ("main", {}, False),
            ("v0.2.0", {"ImageOS": ""}, False),  # not the image the releases are built on
        ]
        for ref, env, asked in cases:
            with self.subTest(ref=ref, env=env):
                github = {"server_url": f"{self.base}/hub", "action_ref": ref}
                status, runner = self.run_action(github=github, env=env, targets="docs",
                                                 cache=Path(tempfile.mkdtemp(dir=self.root)))
                self.assertEqual(status, 1, runner.stdout)
                self.assertEqual("Download the release" in runner.ran, asked)
                self.assertIn("Build korvel", runner.ran)

    def test_the_release_tree_is_neither_reconfigured_nor_rebuilt(self):
        tree = SOURCE / "build" / "release"
        files = [tree / "CMakeCache.txt", tree / "build.ninja", BUILT]
        before = [(f.stat().st_mtime_ns, f.stat().st_size) for f in files]
        status, runner = self.run_action(targets="docs")
        self.assertEqual(status, 1)
        # The action configures and builds a tree of its own.
        build = Path(runner.context["runner"]["temp"]) / "korvel-build"
        self.assertEqual([c.split()[:4] for c in runner.recorded_calls()],
                         [["cmake", "--preset", "release", "-B"], ["cmake", "--build", str(build),
                                                                   "--target"]])
        self.assertIn(f"-B {build} ", runner.recorded_calls()[0])
        self.assertEqual([(f.stat().st_mtime_ns, f.stat().st_size) for f in files], before)


if __name__ == "__main__":
    unittest.main()
