"""The installer CPack made, in a fresh Wine prefix: a silent install puts the
program, its Start menu entry and its uninstall entry in place; the installed
copy starts and keeps its files in %APPDATA%\\SpedisciEmail; a silent
uninstall removes what was installed."""

import argparse
import pathlib
import sys
import time
import unittest

from WineDesktop import WineDesktop

TITLE = "^Spedisce e-mail con allegati al seguito$"
UNINSTALL_KEY = r"HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\SpedisciEmail"

options = None


class InstallerTest(unittest.TestCase):
    def setUp(self):
        self.desktop = WineDesktop(options.wine)
        self.addCleanup(self.desktop.Close)

    def Registry(self, key):
        """The values of a key (64-bit view), or None when there is no such key."""
        result = self.desktop.Run("reg", "query", key, "/reg:64")
        if result.returncode != 0:
            return None
        values = {}
        for line in result.stdout.replace("\r", "").splitlines():
            fields = line.split(None, 2)
            if len(fields) == 3 and fields[1].startswith("REG_"):
                values[fields[0]] = fields[2]
        return values

    def test_InstallsStartsAndUninstallsSilently(self):
        self.assertTrue(options.installer.is_file(), f"manca l'installatore {options.installer}")
        self.assertEqual(self.desktop.Run(options.installer, "/S").returncode, 0)
        self.desktop.WaitForWine()
        drive = self.desktop.prefix / "drive_c"
        installed = drive / "Program Files/SpedisciEmail"
        self.assertTrue((installed / "SpedisciEmail.exe").is_file(), "il programma non è stato installato")
        self.assertTrue((drive / "ProgramData/Microsoft/Windows/Start Menu/Programs/SpedisciEmail.lnk").is_file(),
                        "manca la voce del menu Start")
        entry = self.Registry(UNINSTALL_KEY)
        self.assertIsNotNone(entry, "manca la voce in Programmi e funzionalità")
        self.assertEqual(entry.get("DisplayName"), "SpedisciEmail")
        self.assertEqual(entry.get("InstallLocation"), r"C:\Program Files\SpedisciEmail")
        self.assertEqual(entry.get("UninstallString"), r'"C:\Program Files\SpedisciEmail\Disinstalla.exe"')

        # The installed copy reads its list from %APPDATA%\SpedisciEmail and writes its memory there.
        data = self.desktop.Roaming() / "SpedisciEmail"
        data.mkdir(parents=True)
        (data / "ListaEmail.txt").write_bytes(b"RM001   roma@example.it\r\n")
        app = self.desktop.Start(r"C:\Program Files\SpedisciEmail\SpedisciEmail.exe", cwd=drive)
        self.addCleanup(app.kill)
        self.desktop.Window(TITLE, 30)
        time.sleep(1)
        self.desktop.Screenshot(options.screenshots / "installato-wine.png")
        self.assertTrue((data / "Dir1.log").is_file(), "il programma installato non ha scritto in %APPDATA%")
        self.assertEqual(list(installed.glob("*.log")), [], "il programma installato ha scritto accanto a sé")
        self.desktop.EndWine()

        self.assertEqual(self.desktop.Run(r"C:\Program Files\SpedisciEmail\Disinstalla.exe", "/S").returncode, 0)
        self.desktop.WaitForWine()
        left = sorted(str(path) for path in installed.rglob("*")) if installed.exists() else []
        self.assertFalse(installed.exists(), f"la disinstallazione ha lasciato in Program Files: {left}")
        self.assertIsNone(self.Registry(UNINSTALL_KEY), "la disinstallazione ha lasciato la voce")
        self.assertTrue((data / "ListaEmail.txt").is_file(), "la disinstallazione ha tolto la lista dell'utente")


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--wine", required=True)
    parser.add_argument("--installer", required=True, type=pathlib.Path)
    parser.add_argument("--screenshots", required=True, type=pathlib.Path)
    options, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0], "-v", *rest])
