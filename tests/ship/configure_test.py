#!/usr/bin/env python3
"""Configuring korvel in a build tree of its own: a libcurl older than the code needs stops the
configure step with a message that names the version and why, instead of a compile error later."""
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

SOURCE = Path(sys.argv.pop(1))


def configure(build, *options):
    return subprocess.run(["cmake", "-S", str(SOURCE), "-B", str(build), "-G", "Ninja",
                           "-DKORVEL_BENCH=OFF", *options], capture_output=True, text=True)


class ConfigureTest(unittest.TestCase):
    def test_libcurl_older_than_7_87_is_refused_at_configure_time(self):
        with tempfile.TemporaryDirectory(prefix="korvel-configure-") as tmp:
            headers = Path(tmp, "include", "curl")
            headers.mkdir(parents=True)
            cases = [("7.81.0", False), ("7.87.0", True)]
            for version, accepted in cases:
                with self.subTest(version=version):
                    for name in ["curl.h", "curlver.h"]:
                        (headers / name).write_text(f'#define LIBCURL_VERSION "{version}"\n')
                    done = configure(Path(tmp, f"build-{version}"), "-DCURL_NO_CURL_CMAKE=ON",
                                     f"-DCURL_INCLUDE_DIR={headers.parent}")
                    message = "korvel needs libcurl 7.87 or later (CURLOPT_CA_CACHE_TIMEOUT"
                    self.assertEqual(message in done.stderr, not accepted, done.stderr)
                    self.assertEqual(done.returncode == 0, accepted, done.stderr)
                    if not accepted:
                        self.assertIn("found: 7.81.0", done.stderr)


if __name__ == "__main__":
    unittest.main()
