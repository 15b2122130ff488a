#!/usr/bin/env python3
"""What GitHub reads of the repository: action.yml against the action metadata syntax
(action_schema.json), the shell of every step of the action and the workflows through
shellcheck, the workflows' triggers and commands, the action used with the inputs and outputs it
declares, and the same current major version of each action wherever the repository names it."""
import json
import re
import subprocess
import sys
import unittest
from pathlib import Path

import jsonschema
import yaml

SOURCE = Path(sys.argv.pop(1))
HERE = Path(__file__).parent
WORKFLOWS = SOURCE / ".github" / "workflows"
# The current major versions, as their releases stood on 2026-12-31.
CURRENT = {"actions/checkout": "v7", "actions/cache/restore": "v5", "actions/cache/save": "v5",
           "actions/upload-artifact": "v7"}
EXPRESSION = re.compile(r"\$\{\{.*?\}\}")


def load(path):
    # YAML 1.1 reads the key `on` as true; GitHub reads it as the word.
    data = yaml.safe_load(path.read_text())
    if True in data:
        data["on"] = data.pop(True)
    return data


def validator():
    schema = json.loads((HERE / "action_schema.json").read_text())
    jsonschema.Draft7Validator.check_schema(schema)
    return jsonschema.Draft7Validator(schema)


def run_steps(document):
    """(where, step) of every step with a run: key, in an action or a workflow."""
    if "runs" in document:
        yield from (("action.yml", s) for s in document["runs"]["steps"] if "run" in s)
    for name, job in document.get("jobs", {}).items():
        yield from ((name, s) for s in job.get("steps", []) if "run" in s)


def as_bash_reads_it(step):
    """The step's script as the runner hands it to bash: under -e and pipefail, with the
    step's environment set and each expression replaced by a word."""
    env = "".join(f"export {name}=EXPRESSION\n" for name in step.get("env", {}))
    return f"#!/bin/bash\nset -eo pipefail\n{env}" + EXPRESSION.sub("EXPRESSION", step["run"])


class MetadataTest(unittest.TestCase):
    def test_action_yml_follows_the_metadata_syntax(self):
        action = load(SOURCE / "action.yml")
        errors = [e.message for e in validator().iter_errors(action)]
        self.assertEqual(errors, [])

    def test_the_schema_refuses_what_github_refuses(self):
        good = load(SOURCE / "action.yml")
        steps = good["runs"]["steps"]
        run_step = next(i for i, s in enumerate(steps) if "run" in s)
        uses_step = next(i for i, s in enumerate(steps) if "uses" in s)
        cases = {
            "no description": lambda a: a.pop("description"),
            "an unknown key": lambda a: a.update(colour="blue"),
            "a run step without shell": lambda a: steps_of(a)[run_step].pop("shell"),
            "a uses step with a shell": lambda a: steps_of(a)[uses_step].update(shell="bash"),
            "an output without value": lambda a: next(iter(a["outputs"].values())).pop("value"),
            "an input without description": lambda a: next(iter(a["inputs"].values())).pop(
                "description"),
            "a default that is not text": lambda a: a["inputs"]["concurrency"].update(default=64),
            "a step key misspelt": lambda a: steps_of(a)[run_step].update(workdir="x"),
            "a colour GitHub lacks": lambda a: a["branding"].update(color="pink"),
        }

        def steps_of(a):
            return a["runs"]["steps"]

        check = validator()
        for fault, change in cases.items():
            with self.subTest(fault=fault):
                action = load(SOURCE / "action.yml")
                change(action)
                self.assertFalse(check.is_valid(action))
        self.assertTrue(check.is_valid(good))
        self.assertNotEqual(steps, [])

    def test_every_step_script_passes_shellcheck(self):
        documents = {"action.yml": load(SOURCE / "action.yml")}
        documents.update({p.name: load(p) for p in sorted(WORKFLOWS.glob("*.yml"))})
        self.assertEqual(sorted(documents), ["action.yml", "ci.yml", "links.yml", "release.yml"])
        for name, document in documents.items():
            for where, step in run_steps(document):
                with self.subTest(file=name, step=where, script=step["run"][:40]):
                    done = subprocess.run(["shellcheck", "-s", "bash", "-"],
                                          input=as_bash_reads_it(step), capture_output=True,
                                          text=True)
                    self.assertEqual(done.returncode, 0, done.stdout)

    def test_workflows_run_the_tests_the_action_and_the_release(self):
        ci, links, release = (load(WORKFLOWS / f"{n}.yml") for n in ("ci", "links", "release"))
        self.assertLessEqual({"push", "pull_request"}, set(ci["on"]))
        self.assertEqual(ci["jobs"]["test"]["runs-on"], "ubuntu-24.04")
        self.assertIn("make test", [s.get("run") for s in ci["jobs"]["test"]["steps"]])

        self.assertIn("./", [s.get("uses") for s in links["jobs"]["links"]["steps"]])

        self.assertEqual(release["on"], {"push": {"tags": ["v*"]}})
        build = release["jobs"]["build"]
        self.assertIn("ubuntu-24.04", build["strategy"]["matrix"]["runner"])
        scripts = "\n".join(s.get("run", "") for job in release["jobs"].values()
                            for s in job["steps"])
        for needed in ["make test", "make package", "make tarball", "korvel_*.deb",
                       "korvel-*.tar.gz", "sha256sum", "SHA256SUMS"]:
            self.assertIn(needed, scripts)
        # Every make target the workflows name exists.
        for target in set(re.findall(r"\bmake (\w+)", scripts + "\nmake test")):
            with self.subTest(target=target):
                subprocess.run(["make", "-n", "-C", SOURCE, target], check=True,
                               capture_output=True)

    def test_each_action_is_named_at_its_current_major_version_everywhere(self):
        files = [SOURCE / "action.yml", SOURCE / "README.md", SOURCE / "doc" / "korvel.1.scd",
                 *sorted(WORKFLOWS.glob("*.yml"))]
        named = set()
        for path in files:
            for action, version in re.findall(r"\buses: *([\w-]+/[\w/-]+)@(\S+)", path.read_text()):
                if action.split("/")[0] != "actions":
                    continue
                named.add(action)
                with self.subTest(file=path.name, action=action):
                    self.assertEqual(version, CURRENT.get(action))
        self.assertLessEqual({"actions/checkout", "actions/cache/restore", "actions/cache/save"},
                             named)

    def test_the_action_is_used_with_its_own_inputs_and_outputs(self):
        # actionlint reads no local action's metadata: the workflow here and the README's
        # example are held against action.yml.
        action = load(SOURCE / "action.yml")
        readme = (SOURCE / "README.md").read_text()
        examples = [yaml.safe_load(block) for block in re.findall(r"```yaml\n(.*?)```", readme,
                                                                    re.S)]
        uses = {"links.yml": load(WORKFLOWS / "links.yml"),
                "README.md": next(e for e in examples if "jobs" in e)}
        for name, workflow in uses.items():
            for job in workflow["jobs"].values():
                ours = [s for s in job["steps"]
                        if s.get("uses") == "./" or "/korvel@" in s.get("uses", "")]
                with self.subTest(file=name):
                    self.assertEqual(len(ours), 1)
                    self.assertLessEqual(set(ours[0].get("with", {})), set(action["inputs"]))
                    read = re.findall(rf"steps\.{ours[0]['id']}\.outputs\.([\w-]+)",
                                      yaml.safe_dump(job))
                    self.assertNotEqual(read, [])
                    self.assertLessEqual(set(read), set(action["outputs"]))

    def test_the_readme_first_command_and_the_runners_it_serves(self):
        readme = (SOURCE / "README.md").read_text()
        first = re.search(r"```sh\n(.*?)\n", readme).group(1)
        target = re.search(r'ARGS="check ([^"]+)"', first).group(1)
        self.assertTrue(target.startswith("path/to/") or (SOURCE / target).is_dir(), first)
        self.assertRegex(readme, r"`ubuntu-22.04` is not served: its\s+libcurl is 7\.81")


if __name__ == "__main__":
    unittest.main()
