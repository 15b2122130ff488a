#!/usr/bin/env python3
"""The composite action in action.yml, run the way the runner runs it: its `run:` steps in order
under `bash -eo pipefail`, with the inputs and `${{ }}` expressions substituted, GITHUB_OUTPUT
and GITHUB_STEP_SUMMARY in temporary files, `uses:` steps skipped. The checked tree is a fixture
whose links point at a server started here on 127.0.0.1."""
import http.server
import os
import re
import subprocess
import sys
import tempfile
import threading
import unittest
from pathlib import Path

import yaml

SOURCE = Path(sys.argv.pop(1))
EXPRESSION = re.compile(r"\$\{\{\s*([^}]*?)\s*\}\}")


class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        self.send_response(200 if self.path.startswith("/ok") else 404)
        self.send_header("Content-Length", "0")
        self.end_headers()

    def log_message(self, *args):
        pass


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


class Runner:
    """What the action needs of a runner: contexts, expressions, file commands, steps."""

    def __init__(self, workspace, temp, inputs):
        self.action = yaml.safe_load((SOURCE / "action.yml").read_text())
        self.temp = temp
        self.context = {
            "github": {"server_url": "http://127.0.0.1:9/hub", "repository": "owner/repo",
                       "sha": "0123abcd", "token": "token-of-the-job",
                       "action_path": str(SOURCE), "workspace": str(workspace)},
            "runner": {"temp": str(temp), "os": "Linux", "arch": "X64"},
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

    def evaluate(self, expression):
        value = self.context
        for part in expression.split("."):
            value = value[part]
        return str(value)

    def substitute(self, text):
        return EXPRESSION.sub(lambda m: self.evaluate(m.group(1)), text)

    def environment(self):
        env = {k: v for k, v in os.environ.items()
               if not k.startswith(("GITHUB_", "RUNNER_", "KORVEL_")) and "proxy" not in k.lower()}
        env.update(RUNNER_TEMP=str(self.temp), RUNNER_OS="Linux", RUNNER_ARCH="X64",
                   GITHUB_ACTION_PATH=str(SOURCE),
                   GITHUB_WORKSPACE=self.context["github"]["workspace"])
        return env

    def run(self):
        """Runs the steps until one fails; returns that step's status, or 0."""
        for number, step in enumerate(self.action["runs"]["steps"]):
            if "uses" in step:
                continue
            assert step["shell"] == "bash", step
            files = {name: self.temp / f"{name}.{number}" for name in ("output", "summary")}
            for f in files.values():
                f.write_text("")
            env = self.environment()
            env.update({k: self.substitute(str(v)) for k, v in step.get("env", {}).items()})
            env.update(GITHUB_OUTPUT=str(files["output"]),
                       GITHUB_STEP_SUMMARY=str(files["summary"]))
            cwd = self.substitute(step.get("working-directory", "${{ github.workspace }}"))
            script = self.temp / f"step.{number}.sh"
            script.write_text(self.substitute(step["run"]))
            done = subprocess.run(["bash", "--noprofile", "--norc", "-eo", "pipefail", script],
                                  cwd=cwd, env=env, capture_output=True, text=True, timeout=240)
            self.stdout += done.stdout
            self.summary += files["summary"].read_text()
            if "id" in step:
                self.context["steps"][step["id"]] = {"outputs": read_file_commands(files["output"])}
            if done.returncode != 0:
                return done.returncode
        return 0

    def outputs(self):
        return {name: self.substitute(spec["value"])
                for name, spec in self.action["outputs"].items()}


class ActionTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        cls.thread = threading.Thread(target=cls.server.serve_forever)
        cls.thread.start()
        cls.base = f"http://127.0.0.1:{cls.server.server_port}"

    @classmethod
    def tearDownClass(cls):
        cls.server.shutdown()
        cls.thread.join()
        cls.server.server_close()

    def run_action(self, **inputs):
        tmp = tempfile.TemporaryDirectory(prefix="korvel-action-")
        self.addCleanup(tmp.cleanup)
        workspace, temp = Path(tmp.name, "work"), Path(tmp.name, "temp")
        (workspace / "docs").mkdir(parents=True)
        (workspace / "empty").mkdir()
        (workspace / "empty" / "notes.txt").write_text("no links here\n")
        (workspace / "README.md").write_text(f"Start at {self.base}/ok/readme\n")
        (workspace / "docs" / "guide.md").write_text(
            f"# Guide\n\nSee {self.base}/ok/guide and\nthe [gone page]({self.base}/gone).\n")
        temp.mkdir()
        runner = Runner(workspace, temp, inputs)
        return runner.run(), runner

    def test_runs_with_failures_and_without(self):
        gone = f"{self.base}/gone"
        annotation = f"::error file=docs/guide.md,line=4,col=17,title=Broken link::404 {gone}"
        cases = [
            # inputs, action status, exit-code, failed, annotated, summary holds
            ({}, 1, "1", "1", True, gone),
            ({"fail-on-failures": "false"}, 0, "0", "1", True, gone),
            ({"annotate": "false"}, 1, "1", "1", False, gone),
            ({"targets": "README.md"}, 0, "0", "0", False, "No issues found"),
            ({"targets": "empty"}, 1, "1", "0", False, "korvel found no URLs."),
            ({"targets": "empty", "fail-if-empty": "false"}, 0, "0", "0", False,
             "korvel found no URLs."),
            ({"targets": "  README.md\n docs,empty \n", "timeout": "5", "concurrency": "2"},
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
                    report = Path(outputs["report"]).read_text()
                    self.assertEqual(runner.summary, report)
                    self.assertIn("http://127.0.0.1:9/hub/owner/repo/blob/0123abcd/docs/guide.md",
                                  report)
                    self.assertIn(f'"{gone}"', Path(outputs["json"]).read_text())
                if "empty" == inputs.get("targets"):
                    self.assertEqual((outputs["json"], outputs["report"]), ("", ""))

    def test_inputs_reach_korvel_as_arguments_not_as_code(self):
        marker = Path(tempfile.gettempdir(), f"korvel-action-marker-{os.getpid()}")
        status, runner = self.run_action(targets=f"$(touch {marker}) `touch {marker}`",
                                         concurrency=f"2; touch {marker}")
        self.assertFalse(marker.exists())
        self.assertEqual(status, 1)
        self.assertEqual(runner.outputs()["exit-code"], "1")


if __name__ == "__main__":
    unittest.main()
