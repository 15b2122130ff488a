#!/usr/bin/env python3
"""`make install DESTDIR=...` stages the binary, its man page, the completion scripts and the
README under the prefix; the binary runs, the completions are the ones it prints, and the man
page renders without warnings and documents every flag the binary has. `sudo make install` from a
clone that another user owns configures and builds as that user and keeps the commit."""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

SOURCE = Path(sys.argv.pop(1))
PREFIX = "usr/local"
COMPLETIONS = {"bash": "share/bash-completion/completions/korvel",
               "zsh": "share/zsh/site-functions/_korvel",
               "fish": "share/fish/vendor_completions.d/korvel.fish"}
EXPECTED = ["bin/korvel", "share/man/man1/korvel.1", "share/doc/korvel/README.md",
            "share/doc/korvel/LICENSE", *COMPLETIONS.values()]


def run(*args, **kwargs):
    return subprocess.run(args, check=True, capture_output=True, text=True, **kwargs)


class InstallTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory(prefix="korvel-install-")
        cls.dest = Path(cls.tmp.name)
        run("make", "-C", str(SOURCE), "install", f"DESTDIR={cls.dest}")
        cls.root = cls.dest / PREFIX

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def test_expected_files_and_nothing_outside_the_prefix(self):
        installed = sorted(str(p.relative_to(self.root)) for p in self.root.rglob("*") if p.is_file())
        self.assertEqual(installed, sorted(EXPECTED))
        self.assertEqual(os.listdir(self.dest), ["usr"])
        self.assertTrue(os.access(self.root / "bin/korvel", os.X_OK))
        for doc in ["README.md", "LICENSE"]:
            self.assertEqual((self.root / "share/doc/korvel" / doc).read_bytes(),
                             (SOURCE / doc).read_bytes())

    def test_prefix_moves_the_whole_tree(self):
        with tempfile.TemporaryDirectory(prefix="korvel-install-") as dest:
            run("make", "-C", str(SOURCE), "install", f"DESTDIR={dest}", "PREFIX=/opt/korvel")
            root = Path(dest, "opt/korvel")
            installed = sorted(str(p.relative_to(root)) for p in root.rglob("*") if p.is_file())
            self.assertEqual(installed, sorted(EXPECTED))
            self.assertEqual(os.listdir(dest), ["opt"])

    def test_installed_binary_runs(self):
        cmake = (SOURCE / "CMakeLists.txt").read_text()
        version = re.search(r"project\(korvel VERSION ([0-9.]+)", cmake).group(1)
        out = run(str(self.root / "bin/korvel"), "--version").stdout
        self.assertRegex(out, rf"^korvel {re.escape(version)}( \([0-9a-f]+\))?\n$")

    def test_completion_files_are_what_the_binary_prints(self):
        for shell, path in COMPLETIONS.items():
            with self.subTest(shell=shell):
                printed = run(str(self.root / "bin/korvel"), "completion", shell).stdout
                self.assertIn("json-out", printed)
                self.assertEqual((self.root / path).read_text(), printed)

    def test_zsh_reads_the_completion_from_where_it_is_installed(self):
        # zsh's own function path, as a shell started without start-up files has it.
        fpath = run("zsh", "-f", "-c", "print -l $fpath").stdout.split()
        self.assertIn("/" + str(Path(PREFIX, COMPLETIONS["zsh"]).parent), fpath)
        # The man page's FILES names the same place (rendered on long lines, unhyphenated).
        page = run("groff", "-man", "-Tascii", "-P", "-cbou", "-rHY=0", "-rLL=300n",
                   str(self.root / "share/man/man1/korvel.1")).stdout
        self.assertIn("/" + str(Path(PREFIX, COMPLETIONS["zsh"])), page)

    def rendered_page(self):
        page = self.root / "share/man/man1/korvel.1"
        return run("groff", "-man", "-Tascii", "-P", "-cbou", str(page)).stdout

    def test_man_page_renders_without_warnings(self):
        page = self.root / "share/man/man1/korvel.1"
        render = subprocess.run(["groff", "-ww", "-man", "-z", str(page)], capture_output=True,
                                text=True)
        self.assertEqual((render.returncode, render.stderr), (0, ""))
        text = self.rendered_page()
        for section in ["NAME", "SYNOPSIS", "DESCRIPTION", "COMMANDS", "OPTIONS", "IGNORE FILE",
                        "ENVIRONMENT", "FILES", "EXIT STATUS", "EXAMPLES", "COPYRIGHT"]:
            self.assertRegex(text, rf"(?m)^{section}$")

    def test_man_page_names_every_flag_of_every_command(self):
        text = self.rendered_page()
        korvel = str(self.root / "bin/korvel")
        for command in [[], ["check"], ["run"]]:
            help_text = run(korvel, *command, "--help").stdout
            flags = set(re.findall(r"(?<![\w-])--[a-z][a-z0-9-]+", help_text))
            self.assertIn("--help", flags)
            for flag in flags:
                with self.subTest(command=command, flag=flag):
                    entry = re.search(rf"(?m)^ +(-[a-z], )?{flag}\b", text)
                    self.assertTrue(entry, f"the man page has no entry for {flag}")


# cmake as the install step sees it, for the clone's test: the configure step is the real one;
# the build and the install only record who ran them and write what they would in the tree.
CMAKE_STAND_IN = """#!/bin/bash
echo "$(id -un) $*" >> "$KORVEL_TEST_CALLS"
case " $* " in
  *" --build "*) touch build/release/built ;;
  *" --install "*) echo installed > build/release/install_manifest.txt ;;
  *) exec /usr/bin/cmake "$@" ;;
esac
"""


@unittest.skipUnless(os.geteuid() == 0, "sudo make install is run as root")
class SudoInstallTest(unittest.TestCase):
    OWNER = "nobody"

    def test_another_users_clone_is_built_by_its_owner_and_keeps_its_commit(self):
        with tempfile.TemporaryDirectory(prefix="korvel-sudo-") as tmp:
            tmp = Path(tmp)
            tmp.chmod(0o755)
            clone = tmp / "clone"
            listed = run("git", "-C", str(SOURCE), "ls-files", "-z", "--cached", "--others",
                         "--exclude-standard").stdout
            for name in filter(None, listed.split("\0")):
                if (SOURCE / name).is_file():
                    (clone / name).parent.mkdir(parents=True, exist_ok=True)
                    shutil.copy2(SOURCE / name, clone / name)
            git = ["git", "-C", str(clone), "-c", "user.name=k", "-c", "user.email=k@127.0.0.1"]
            run(*git, "init", "-q")
            run(*git, "add", "-A")
            run(*git, "commit", "-q", "-m", "clone")
            commit = run(*git, "rev-parse", "--short=7", "HEAD").stdout.strip()
            run("chown", "-R", f"{self.OWNER}:", str(clone))

            tools, calls = tmp / "tools", tmp / "calls"
            tools.mkdir()
            (tools / "cmake").write_text(CMAKE_STAND_IN)
            (tools / "cmake").chmod(0o755)
            calls.write_text("")
            calls.chmod(0o666)
            env = {**os.environ, "PATH": f"{tools}:{os.environ['PATH']}",
                   "KORVEL_TEST_CALLS": str(calls)}
            run("make", "-C", str(clone), "install", f"DESTDIR={tmp / 'dest'}", env=env)

            users = [line.split()[0] for line in calls.read_text().splitlines()]
            self.assertEqual(users, [self.OWNER, self.OWNER, "root"], calls.read_text())
            version = clone / "build/release/generated/cmd/version.h"
            self.assertIn(f'kCommit = "{commit}"', version.read_text())
            root_owned = [str(p.relative_to(clone)) for p in (clone / "build").rglob("*")
                          if p.lstat().st_uid == 0]
            self.assertEqual(root_owned, [])
            self.assertTrue((clone / "build/release/install_manifest.txt").exists())


if __name__ == "__main__":
    unittest.main()
