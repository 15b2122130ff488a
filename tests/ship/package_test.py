#!/usr/bin/env python3
"""`make package` builds a .deb holding what `make install` installs, under /usr, with the man page
and changelog compressed; the unpacked binary runs, its completions are in place, and Depends
names the package of every library the binary links; packaging leaves the release tree as
`make install` builds it."""
import gzip
import re
import subprocess
import sys
import tarfile
import tempfile
import unittest
from pathlib import Path

SOURCE = Path(sys.argv.pop(1))
BUILD = SOURCE / "build" / "release"
EXPECTED = ["usr/bin/korvel", "usr/share/man/man1/korvel.1.gz", "usr/share/doc/korvel/README.md",
            "usr/share/doc/korvel/changelog.gz", "usr/share/doc/korvel/copyright"]
COMPLETIONS = {"bash": "usr/share/bash-completion/completions/korvel",
               "zsh": "usr/share/zsh/vendor-completions/_korvel",
               "fish": "usr/share/fish/vendor_completions.d/korvel.fish"}


def run(*args):
    return subprocess.run(args, check=True, capture_output=True, text=True).stdout


def project_version():
    cmake = (SOURCE / "CMakeLists.txt").read_text()
    return re.search(r"project\(korvel VERSION ([0-9.]+)", cmake).group(1)


def owning_package(library):
    """The package that holds a library, under any of the names merged /usr gives it."""
    real = Path(library).resolve()
    names = {library, str(real), str(Path(library).parent / real.name)}
    names |= {n.removeprefix("/usr") for n in names} | {"/usr" + n for n in names}
    for name in sorted(names):
        found = subprocess.run(["dpkg", "-S", name], capture_output=True, text=True)
        if found.returncode == 0:
            return found.stdout.split(":")[0]
    raise AssertionError(f"no package holds {library}")


class PackageTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        for old in BUILD.glob("korvel_*.deb"):
            old.unlink()
        run("make", "-C", str(SOURCE), "package")
        debs = list(BUILD.glob("korvel_*.deb"))
        assert len(debs) == 1, debs
        cls.deb = debs[0]
        cls.tmp = tempfile.TemporaryDirectory(prefix="korvel-package-")
        cls.unpacked = Path(cls.tmp.name)
        run("dpkg-deb", "-x", str(cls.deb), str(cls.unpacked))

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def field(self, name):
        return run("dpkg-deb", "-f", str(self.deb), name).strip()

    def test_files_listed_by_dpkg_deb(self):
        listing = run("dpkg-deb", "-c", str(self.deb)).splitlines()
        files = sorted(line.split()[-1].removeprefix("./") for line in listing
                       if line.startswith("-"))
        self.assertEqual(files, sorted(EXPECTED + list(COMPLETIONS.values())))
        for line in listing:
            self.assertIn(" root/root ", line)

    def test_version_name_and_compressed_documents(self):
        version = project_version()
        self.assertEqual(self.field("Package"), "korvel")
        self.assertEqual(self.field("Version"), version)
        self.assertEqual(self.deb.name, f"korvel_{version}_{self.field('Architecture')}.deb")
        page = gzip.decompress((self.unpacked / EXPECTED[1]).read_bytes())
        self.assertEqual(page, (BUILD / "doc" / "korvel.1").read_bytes())
        changelog = gzip.decompress((self.unpacked / EXPECTED[3]).read_bytes()).decode()
        self.assertTrue(changelog.startswith(f"korvel ({version}) "), changelog)

    def test_unpacked_binary_runs_and_its_completions_are_in_place(self):
        korvel = str(self.unpacked / "usr/bin/korvel")
        self.assertTrue(run(korvel, "--version").startswith(f"korvel {project_version()}"))
        for shell, path in COMPLETIONS.items():
            with self.subTest(shell=shell):
                self.assertEqual((self.unpacked / path).read_text(), run(korvel, "completion", shell))

    def test_depends_names_the_package_of_every_linked_library(self):
        depends = {d.split()[0] for d in self.field("Depends").split(", ")}
        binary = str(self.unpacked / "usr/bin/korvel")
        needed = re.findall(r"NEEDED +(\S+)", run("objdump", "-p", binary))
        paths = dict(re.findall(r"(\S+) => (/\S+)", run("ldd", binary)))
        self.assertGreater(len(needed), 5)
        for library in (paths[soname] for soname in needed):
            with self.subTest(library=library):
                self.assertIn(owning_package(library), depends)
        for library in ["libcurl4", "libre2-", "libfmt", "libncursesw", "libcctz"]:
            self.assertTrue(any(d.startswith(library) for d in depends), library)

    def test_lintian_finds_no_error_and_no_warning(self):
        out = subprocess.run(["lintian", str(self.deb)], capture_output=True, text=True).stdout
        findings = [line for line in out.splitlines() if re.match(r"[EW]: ", line)]
        self.assertEqual(findings, [])

    def test_copyright_file_is_machine_readable_and_names_the_projects_licence(self):
        text = (self.unpacked / EXPECTED[4]).read_text()
        paragraphs = [dict(re.findall(r"(?m)^([A-Za-z-]+): *(.*)$", p)) for p in text.split("\n\n")]
        header, files, licence = paragraphs
        self.assertTrue(header["Format"].endswith("/copyright-format/1.0/"))
        cmake = (SOURCE / "CMakeLists.txt").read_text()
        spdx = re.search(r"set\(korvel_license (\S+)\)", cmake).group(1)
        self.assertEqual((files["Files"], files["License"], licence["License"]), ("*", spdx, spdx))
        self.assertIn("/usr/share/common-licenses/Apache-2.0", text)
        self.assertTrue(Path("/usr/share/common-licenses", spdx).exists())
        self.assertEqual(Path("/usr/share/common-licenses", spdx).read_text(),
                         (SOURCE / "LICENSE").read_text())

    def test_tarball_holds_the_stripped_binary_its_man_page_and_completions(self):
        version, arch = project_version(), run("uname", "-m").strip()
        top = f"korvel-{version}-linux-{arch}"
        tarball = BUILD / f"{top}.tar.gz"
        tarball.unlink(missing_ok=True)
        run("make", "-C", str(SOURCE), "tarball")
        with tarfile.open(tarball) as archive:
            members = {m.name: m for m in archive.getmembers()}
            files = sorted(n for n, m in members.items() if m.isfile())
            self.assertEqual(files, sorted(f"{top}/{p}" for p in [
                "bin/korvel", "share/man/man1/korvel.1", "share/doc/korvel/README.md",
                "share/doc/korvel/LICENSE", "share/bash-completion/completions/korvel",
                "share/zsh/site-functions/_korvel", "share/fish/vendor_completions.d/korvel.fish"]))
            self.assertEqual({(m.uid, m.gid) for m in members.values()}, {(0, 0)})
            archive.extractall(self.unpacked / "tarball")
        korvel = self.unpacked / "tarball" / top / "bin" / "korvel"
        self.assertTrue(run(str(korvel), "--version").startswith(f"korvel {version}"))
        self.assertNotIn(".debug_info", run("readelf", "-S", str(korvel)))

    def test_the_tree_is_left_as_make_install_builds_it(self):
        # Packaging configures nothing of its own: the next `make install` rebuilds nothing.
        self.assertIn("ninja: no work to do.", run("make", "-C", str(SOURCE), "build"))

    def test_binary_is_hardened(self):
        binary = str(self.unpacked / "usr/bin/korvel")
        dynamic = run("readelf", "-d", binary)
        self.assertRegex(dynamic, r"\(FLAGS\) +.*BIND_NOW")
        self.assertIn("GNU_RELRO", run("readelf", "-lW", binary))
        symbols = run("readelf", "--dyn-syms", "-W", binary)
        self.assertRegex(symbols, r"__\w+_chk\b")  # fortified functions
        self.assertIn("__stack_chk_fail", symbols)


if __name__ == "__main__":
    unittest.main()
