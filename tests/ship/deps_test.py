#!/usr/bin/env python3
"""scripts/install-deps: each group holds the one before it, the build group pulls in nothing that
only the tests, the benchmarks or the fuzzers need, and each make target installs its own group."""
import re
import subprocess
import sys
import unittest
from pathlib import Path

SOURCE = Path(sys.argv.pop(1))
SCRIPT = SOURCE / "scripts" / "install-deps"

# Packages a user who only builds korvel must never get: nginx-light starts a server on port 80.
NOT_IN_BUILD = {
    "test": ["googletest", "libgtest-dev", "libgmock-dev", "libcpp-httplib-dev", "tmux",
             "python3-yaml", "python3-h2", "zsh", "fish", "lintian", "clang-format-14",
             "clang-tidy-19"],
    "bench": ["nginx-light", "wrk", "hyperfine", "linkchecker", "libbenchmark-dev", "ripgrep"],
    "fuzz": ["clang-19", "libclang-rt-19-dev"],
}


def listed(*args):
    out = subprocess.run([SCRIPT, *args], check=True, capture_output=True, text=True).stdout
    return out.split()


class InstallDepsTest(unittest.TestCase):
    def test_build_group_is_only_what_building_needs(self):
        build = set(listed("--dry-run", "build"))
        # file: the package's dependency scan (`make package`) asks it which files are ELF.
        for needed in ["cmake", "ninja-build", "libcurl4-openssl-dev", "scdoc", "file"]:
            self.assertIn(needed, build)
        for group, packages in NOT_IN_BUILD.items():
            for p in packages:
                self.assertNotIn(p, build, f"{p} belongs to the {group} group")
        self.assertEqual(listed("--dry-run"), listed("--dry-run", "build"))

    def test_each_group_extends_the_one_before(self):
        cases = [("build", "test"), ("test", "bench"), ("test", "fuzz")]
        for smaller, larger in cases:
            with self.subTest(smaller=smaller, larger=larger):
                self.assertLess(set(listed("-n", smaller)), set(listed("-n", larger)))
        for group, packages in NOT_IN_BUILD.items():
            self.assertLessEqual(set(packages), set(listed("-n", group)), group)
        self.assertNotIn("nginx-light", listed("-n", "test"))
        self.assertNotIn("nginx-light", listed("-n", "fuzz"))

    def test_each_make_target_installs_its_own_group(self):
        cases = {"build": "build", "run": "build", "install": "build", "package": "build",
                 "test": "fuzz", "bench": "bench"}
        for target, group in cases.items():
            with self.subTest(target=target):
                recipe = subprocess.run(["make", "-n", "-C", SOURCE, target], check=True,
                                        capture_output=True, text=True).stdout
                self.assertEqual(re.findall(r"scripts/install-deps *(\S*)", recipe), [group])

    def test_unknown_group_is_refused(self):
        for args in (["tests"], ["--dry-run", "all"], ["--list"]):
            with self.subTest(args=args):
                run = subprocess.run([SCRIPT, *args], capture_output=True, text=True)
                self.assertEqual(run.returncode, 2)
                self.assertIn("usage:", run.stderr)
                self.assertEqual(run.stdout, "")


if __name__ == "__main__":
    unittest.main()
