"""A desktop of its own for a Windows program under Wine: a private X server and
a fresh Wine prefix, nothing of the user's read or changed, and the program's
windows driven with XTEST input as a user would (Wine ignores synthetic key
events sent to a window, so a click gives the focus first)."""

import glob
import os
import pathlib
import shutil
import subprocess
import tempfile
import time


class Failure(AssertionError):
    pass


def WindowsPath(path):
    """The path as a Windows program sees it: the host's / is Wine's Z:."""
    return "Z:" + str(path).replace("/", "\\")


class WineDesktop:
    def __init__(self, wine, size="1280x1024"):
        self.wine = wine
        folder = pathlib.Path(wine).parent
        self.wineserver = next(
            (str(folder / name) for name in ("wineserver64", "wineserver") if (folder / name).exists()), "wineserver")
        self.work = pathlib.Path(tempfile.mkdtemp(prefix="spedisci-windows."))
        # winemenubuilder is left out: it would copy the installer's shortcuts into the desktop's own menus.
        self.xvfb = None
        try:
            self._StartX(size)
            self.env = dict(os.environ, WINEPREFIX=str(self.work / "prefix"), WINEDEBUG="-all",
                            WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d", DISPLAY=self.display)
            self.env.pop("WAYLAND_DISPLAY", None)
            self.env.pop("WINEPATH", None)
            subprocess.run([wine, "wineboot", "--init"], env=self.env, check=True,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            self.WaitForWine()
        except BaseException:
            self.Close()
            raise

    def _StartX(self, size):
        # -displayfd: the server picks a free display and writes its number once it accepts clients.
        read, write = os.pipe()
        self.xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0", size + "x24", "-nolisten", "tcp"],
                                     pass_fds=[write], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write)
        with os.fdopen(read) as numbers:
            number = numbers.readline().strip()
        if not number:
            raise Failure("Xvfb non è partito")
        self.display = ":" + number

    def Close(self):
        if hasattr(self, "env"):
            subprocess.run([self.wineserver, "-k"], env=self.env, stderr=subprocess.DEVNULL)
        if self.xvfb:
            self.xvfb.kill()
            self.xvfb.wait()
        shutil.rmtree(self.work, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exception):
        self.Close()

    @property
    def prefix(self):
        return pathlib.Path(self.env["WINEPREFIX"])

    def Roaming(self):
        """%APPDATA% of the prefix's user."""
        return pathlib.Path(glob.glob(str(self.prefix / "drive_c/users/*/AppData/Roaming"))[0])

    def Start(self, *arguments, cwd=None, **extra):
        return subprocess.Popen([self.wine, *map(str, arguments)], cwd=cwd, env=dict(self.env, **extra),
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def Run(self, *arguments, **extra):
        return subprocess.run([self.wine, *map(str, arguments)], env=dict(self.env, **extra),
                              stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True, errors="replace")

    def WaitForWine(self):
        """Until every program of the prefix has ended."""
        subprocess.run([self.wineserver, "-w"], env=self.env, check=True)

    def EndWine(self):
        subprocess.run([self.wineserver, "-k"], env=self.env, stderr=subprocess.DEVNULL)
        self.WaitForWine()

    def _Xdotool(self, *arguments):
        return subprocess.run(["xdotool", *map(str, arguments)], env=self.env, stdout=subprocess.PIPE,
                              stderr=subprocess.DEVNULL, text=True)

    def Windows(self, pattern):
        return self._Xdotool("search", "--onlyvisible", "--name", pattern).stdout.split()

    def Window(self, pattern, seconds):
        """The first visible window whose name matches the pattern, waiting up to `seconds`."""
        deadline = time.monotonic() + seconds
        while True:
            found = self.Windows(pattern)
            if found:
                return found[0]
            if time.monotonic() >= deadline:
                raise Failure(f"nessuna finestra «{pattern}» in {seconds} s")
            time.sleep(0.1)

    def Name(self, window):
        return self._Xdotool("getwindowname", window).stdout.strip()

    def Size(self, window):
        """The window's width and height in pixels."""
        fields = dict(line.split("=", 1) for line in self._Xdotool("getwindowgeometry", "--shell", window).stdout.split())
        return int(fields["WIDTH"]), int(fields["HEIGHT"])

    def Click(self, window, x, y, control=False):
        """A left click at a point of the window, in its own pixels."""
        command = ["mousemove", "--window", window, x, y]
        command += ["keydown", "ctrl", "click", "1", "keyup", "ctrl"] if control else ["click", "1"]
        self._Xdotool(*command)
        time.sleep(0.3)

    def Key(self, name):
        self._Xdotool("key", name)
        time.sleep(0.3)

    def Screenshot(self, path):
        subprocess.run(["import", "-window", "root", str(path)], env=self.env,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
