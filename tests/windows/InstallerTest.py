"""The installer CPack made, each case in a fresh Wine prefix: a silent install
for the user who runs it (the default, asking for no rights) and one for all
users put the program, its Start menu entry and its uninstall entry in place;
the installed copy starts and keeps its files in %APPDATA%\\SpedisciEmail; a
silent uninstall removes what was installed and keeps the user's list. The
program carries its icon, version information and manifest."""

import argparse
import pathlib
import re
import subprocess
import sys
import time
import unittest

from WineDesktop import WineDesktop

TITLE = "^Spedisce e-mail con allegati al seguito$"
UNINSTALL_KEY = r"Software\Microsoft\Windows\CurrentVersion\Uninstall\SpedisciEmail"

options = None


class InstallerTest(unittest.TestCase):
    def setUp(self):
        self.desktop = WineDesktop(options.wine)
        self.addCleanup(self.desktop.Close)
        self.drive = self.desktop.prefix / "drive_c"
        self.user = self.desktop.Roaming().parent.parent

    def Registry(self, root, key=UNINSTALL_KEY):
        """The values of a key (64-bit view), or None when there is no such key."""
        result = self.desktop.Run("reg", "query", root + "\\" + key, "/reg:64")
        if result.returncode != 0:
            return None
        values = {}
        for line in result.stdout.replace("\r", "").splitlines():
            fields = line.split(None, 2)
            if len(fields) == 3 and fields[1].startswith("REG_"):
                values[fields[0]] = fields[2]
        return values

    def InstallStartAndUninstall(self, arguments, installed, windowsFolder, startMenu, root, otherRoot):
        self.assertTrue(options.installer.is_file(), f"manca l'installatore {options.installer}")
        self.assertEqual(self.desktop.Run(options.installer, *arguments).returncode, 0)
        self.desktop.WaitForWine()
        self.assertTrue((installed / "SpedisciEmail.exe").is_file(), "il programma non è stato installato")
        self.assertTrue((startMenu / "SpedisciEmail/SpedisciEmail.lnk").is_file(), "manca la voce del menu Start")
        entry = self.Registry(root)
        self.assertIsNotNone(entry, "manca la voce in Programmi e funzionalità")
        self.assertIsNone(self.Registry(otherRoot), f"una voce anche in {otherRoot}")
        for name, value in (("DisplayName", "SpedisciEmail"), ("DisplayVersion", options.version),
                            ("Publisher", "SpedisciEmail"), ("InstallLocation", windowsFolder),
                            ("DisplayIcon", windowsFolder + r"\SpedisciEmail.exe,0"),
                            ("UninstallString", f'"{windowsFolder}\\Disinstalla.exe"')):
            self.assertEqual(entry.get(name), value, name)
        # The installed size, in KB: the stripped DLLs keep it far below the 60 MB they had.
        size = int(entry.get("EstimatedSize", "0"), 16)
        self.assertTrue(10_000 < size < 40_000, size)

        # The installed copy reads its list from %APPDATA%\SpedisciEmail and writes its memory there.
        data = self.desktop.Roaming() / "SpedisciEmail"
        data.mkdir(parents=True)
        (data / "ListaEmail.txt").write_bytes(b"RM001   roma@example.it\r\n")
        app = self.desktop.Start(windowsFolder + r"\SpedisciEmail.exe", cwd=self.drive)
        self.addCleanup(app.kill)
        self.desktop.Window(TITLE, 30)
        time.sleep(1)
        self.desktop.Screenshot(options.screenshots / f"installato-{root}-wine.png")
        self.assertTrue((data / "Dir1.log").is_file(), "il programma installato non ha scritto in %APPDATA%")
        self.assertEqual(list(installed.glob("*.log")), [], "il programma installato ha scritto accanto a sé")
        self.desktop.EndWine()

        self.assertEqual(self.desktop.Run(windowsFolder + r"\Disinstalla.exe", "/S").returncode, 0)
        self.desktop.WaitForWine()
        left = sorted(str(path) for path in installed.rglob("*")) if installed.exists() else []
        self.assertFalse(installed.exists(), f"la disinstallazione ha lasciato: {left}")
        self.assertFalse((startMenu / "SpedisciEmail").exists(), "la disinstallazione ha lasciato il menu Start")
        self.assertIsNone(self.Registry(root), "la disinstallazione ha lasciato la voce")
        self.assertTrue((data / "ListaEmail.txt").is_file(), "la disinstallazione ha tolto la lista dell'utente")

    def test_PerUserByDefaultWithoutRights(self):
        installed = self.user / "AppData/Local/Programs/SpedisciEmail"
        windowsFolder = "C:\\users\\" + self.user.name + r"\AppData\Local\Programs\SpedisciEmail"
        self.InstallStartAndUninstall(["/S"], installed, windowsFolder,
                                      self.user / "AppData/Roaming/Microsoft/Windows/Start Menu/Programs", "HKCU", "HKLM")
        self.assertFalse((self.drive / "Program Files/SpedisciEmail").exists(), "installato in Program Files")
        # Windows starts the installer with the user's own rights: its manifest asks for no more.
        self.assertIn(b'level="asInvoker"', options.installer.read_bytes())

    def test_ForAllUsersInProgramFiles(self):
        self.InstallStartAndUninstall(["/ALLUSERS", "/S"], self.drive / "Program Files/SpedisciEmail",
                                      r"C:\Program Files\SpedisciEmail",
                                      self.drive / "ProgramData/Microsoft/Windows/Start Menu/Programs", "HKLM", "HKCU")
        self.assertFalse((self.user / "AppData/Local/Programs/SpedisciEmail").exists())


class ProgramResourcesTest(unittest.TestCase):
    def test_IconVersionAndManifest(self):
        dump = subprocess.run([options.objdump, "-p", str(options.program)], check=True, stdout=subprocess.PIPE,
                              text=True).stdout
        table = dump[dump.index("The .rsrc Resource Directory"):]
        # The resource types, the first level of the table.
        types = {int(match, 16) for match in re.findall(r"^[0-9a-f]+   Entry: ID: 0x([0-9a-f]+)", table, re.M)}
        ICON, GROUP_ICON, VERSION, MANIFEST = 3, 14, 16, 24
        self.assertLessEqual({ICON, GROUP_ICON, VERSION, MANIFEST}, types)
        data = options.program.read_bytes()
        manifest = data[data.index(b"<assembly"):data.index(b"</assembly>")].decode()
        for part in ('level="asInvoker"', "Microsoft.Windows.Common-Controls", 'version="6.0.0.0"', "PerMonitorV2"):
            self.assertIn(part, manifest)
        for key, value in (("ProductVersion", options.version), ("FileDescription", "Spedisce e-mail con allegati al seguito"),
                           ("ProductName", "SpedisciEmail")):
            self.assertIn(key.encode("utf-16-le"), data)
            self.assertIn(value.encode("utf-16-le"), data, key)
        # Italian, Unicode.
        self.assertIn("041004B0".encode("utf-16-le"), data)


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--wine", required=True)
    parser.add_argument("--installer", required=True, type=pathlib.Path)
    parser.add_argument("--program", required=True, type=pathlib.Path)
    parser.add_argument("--objdump", required=True)
    parser.add_argument("--version", required=True)
    parser.add_argument("--screenshots", required=True, type=pathlib.Path)
    options, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0], "-v", *rest])
