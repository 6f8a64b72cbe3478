"""The real SpedisciEmail.exe under Wine, driven with mouse clicks in a desktop
of its own: two offices sent to through a recording "Outlook.Application"
(the calls it must see are in data/TwoOfficesCalls.txt), and "Modifica Lista"
starting the system's Notepad on the list."""

import argparse
import pathlib
import shutil
import subprocess
import sys
import time
import unittest

from WineDesktop import Failure, WineDesktop, WindowsPath

TITLE = "^Spedisce e-mail con allegati al seguito$"
TWIPS_PER_PIXEL = 15
# The form's client area and controls, in twips as the window's table gives them.
CLIENT_HEIGHT = 9495
LIST1 = (300, 3300)
# Its rows, in pixels, inside its frame.
LIST1_FRAME, LIST1_ROW = 2, 15
COMMAND2 = (4380, 8970, 3795, 375)
# The menus' items, in pixels below the menu bar: a margin, then a row each.
MENU_MARGIN, MENU_ROW = 4, 20

OFFICES = "RM001   roma@example.it\r\nMI002   milano@example.it\r\nNA003   napoli@example.it\r\n"

options = None


def Px(twips):
    return (twips + TWIPS_PER_PIXEL // 2) // TWIPS_PER_PIXEL


class ProgramWindow:
    """The main window's controls as points of the X window, whose height
    holds the menu bar above the form's client area."""

    def __init__(self, desktop, window):
        self.desktop, self.window = desktop, window
        self.menuBar = desktop.Size(window)[1] - Px(CLIENT_HEIGHT)

    def Click(self, x, y, control=False):
        self.desktop.Click(self.window, x, y, control)

    def ClickList1Row(self, row, control=False):
        left, top = LIST1
        self.Click(Px(left) + 40, self.menuBar + Px(top) + LIST1_FRAME + LIST1_ROW * row + LIST1_ROW // 2, control)

    def ClickCommand2(self):
        left, top, width, height = COMMAND2
        self.Click(Px(left) + Px(width) // 2, self.menuBar + Px(top) + Px(height) // 2)

    def ChooseFromFirstMenu(self, item):
        self.Click(30, self.menuBar // 2)
        self.Click(40, self.menuBar + MENU_MARGIN + MENU_ROW * item + MENU_ROW // 2)


class ProgramWindowTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.desktop = WineDesktop(options.wine)
        cls.addClassCleanup(cls.desktop.Close)
        cls.program = cls.desktop.work / "programma"
        subprocess.run([options.cmake, "--install", options.build, "--prefix", cls.program],
                       check=True, stdout=subprocess.DEVNULL)
        cls.attachments = cls.desktop.work / "allegati"
        cls.attachments.mkdir()
        for office in ("RM001", "MI002", "NA003"):
            (cls.attachments / f"Fattura {office}.pdf").write_bytes(b"x")
        (cls.program / "ListaEmail.txt").write_bytes(OFFICES.encode())
        (cls.program / "Dir1.log").write_bytes(WindowsPath(cls.attachments).encode() + b"\r\n")

    def tearDown(self):
        self.desktop.EndWine()

    def StartProgram(self):
        app = self.desktop.Start(self.program / "SpedisciEmail.exe", cwd=self.program)
        self.addCleanup(app.kill)
        window = ProgramWindow(self.desktop, self.desktop.Window(TITLE, 30))
        time.sleep(1)
        return app, window

    def test_SendsTheSelectedOfficesThroughOutlook(self):
        work = self.desktop.work
        calls, ready, stop = work / "chiamate.txt", work / "pronto", work / "fine"
        # The recorder finds the mingw runtime among the program's DLLs.
        recorder = self.desktop.Start(options.recorder, WindowsPath(calls), WindowsPath(ready), WindowsPath(stop),
                                      WINEPATH=WindowsPath(self.program))
        self.addCleanup(recorder.kill)
        self.WaitFor(ready.exists, 10, "il registratore di Outlook non è partito")

        _, window = self.StartProgram()
        window.ClickList1Row(0)
        window.ClickList1Row(1, control=True)
        window.ClickCommand2()
        # The send is over when the second office's message is saved; a problem would show "Attenzione".
        sofar = pathlib.Path(str(calls) + ".sofar")
        self.WaitFor(lambda: sofar.exists() and sofar.read_text(errors="replace").count("MailItem.Save()") == 2, 60,
                     "Outlook non ha salvato i due messaggi")
        time.sleep(1)
        self.desktop.Screenshot(options.screenshots / "invio-wine.png")
        self.assertEqual(self.desktop.Windows("^Attenzione$"), [], "l'invio ha segnalato un problema")
        stop.touch()
        self.assertEqual(recorder.wait(30), 0, "il registratore di Outlook è terminato con errore")

        seen = calls.read_bytes().decode("utf-8").replace("\r\n", "\n").splitlines()
        # The body reaches Outlook with CR LF line ends, no LF alone.
        bodies = [line for line in seen if line.startswith("MailItem.Body = ")]
        self.assertEqual(len(bodies), 2)
        for body in bodies:
            self.assertIn("\\r\\n", body)
            self.assertNotIn("\\n", body.replace("\\r\\n", ""), "a capo LF senza CR")
        seen = ["MailItem.Body = (testo)" if line.startswith("MailItem.Body = ") else line for line in seen]
        expected = options.calls.read_text(encoding="utf-8").replace("{allegati}", WindowsPath(self.attachments))
        self.assertEqual(seen, [line for line in expected.splitlines() if not line.startswith("#")])

    def test_ModificaListaStartsTheSystemNotepadOnTheList(self):
        # A Notepad.exe beside the program must not be the one started.
        shutil.copy(self.desktop.prefix / "drive_c/windows/system32/hostname.exe", self.program / "Notepad.exe")
        self.addCleanup((self.program / "Notepad.exe").unlink)
        app, window = self.StartProgram()
        window.ChooseFromFirstMenu(1)
        notice = self.desktop.Window("^OK!$", 10)
        self.desktop.Click(notice, 20, 20)
        self.desktop.Key("Return")
        notepad = self.desktop.Window("ListaEmail.txt", 15)
        time.sleep(1)
        self.desktop.Screenshot(options.screenshots / "notepad-wine.png")
        # Without a window manager the X window keeps its size; that Windows sees it
        # maximised (IsZoomed) is checked by TextEditorTest.
        self.assertIn("ListaEmail.txt", self.desktop.Name(notepad))
        self.assertIsNone(app.poll(), "il programma è terminato")
        self.assertTrue(self.desktop.Windows(TITLE), "la finestra del programma è sparita")

    def WaitFor(self, condition, seconds, message):
        deadline = time.monotonic() + seconds
        while not condition():
            if time.monotonic() >= deadline:
                raise Failure(message)
            time.sleep(0.1)


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--wine", required=True)
    parser.add_argument("--cmake", required=True)
    parser.add_argument("--build", required=True, help="the build folder that `cmake --install` lays out")
    parser.add_argument("--recorder", required=True, help="RecordingServer.exe")
    parser.add_argument("--calls", required=True, type=pathlib.Path)
    parser.add_argument("--screenshots", required=True, type=pathlib.Path)
    options, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0], "-v", *rest])
