"""A minimal X client through ctypes: key presses through XTest, and the
window areas the X server sees drawn (XDamage), for measuring a running
program from outside without xdotool's process start in the way."""

import ctypes
import ctypes.util
import select

_x11 = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
_xtst = ctypes.CDLL(ctypes.util.find_library("Xtst") or "libXtst.so.6")
_xdamage = ctypes.CDLL(ctypes.util.find_library("Xdamage") or "libXdamage.so.1")

_x11.XOpenDisplay.restype = ctypes.c_void_p
_x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
_x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
_x11.XFlush.argtypes = [ctypes.c_void_p]
_x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
_x11.XPending.argtypes = [ctypes.c_void_p]
_x11.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.c_void_p]
_x11.XConnectionNumber.argtypes = [ctypes.c_void_p]
_x11.XStringToKeysym.restype = ctypes.c_ulong
_x11.XStringToKeysym.argtypes = [ctypes.c_char_p]
_x11.XKeysymToKeycode.restype = ctypes.c_ubyte
_x11.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
_xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
_xdamage.XDamageQueryExtension.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_int),
                                           ctypes.POINTER(ctypes.c_int)]
_xdamage.XDamageCreate.restype = ctypes.c_ulong
_xdamage.XDamageCreate.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int]
_xdamage.XDamageDestroy.argtypes = [ctypes.c_void_p, ctypes.c_ulong]

_REPORT_RAW_RECTANGLES = 0


class _Rectangle(ctypes.Structure):
    _fields_ = [("x", ctypes.c_short), ("y", ctypes.c_short),
                ("width", ctypes.c_ushort), ("height", ctypes.c_ushort)]


class _DamageNotify(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("drawable", ctypes.c_ulong),
                ("damage", ctypes.c_ulong), ("level", ctypes.c_int), ("more", ctypes.c_int),
                ("timestamp", ctypes.c_ulong), ("area", _Rectangle), ("geometry", _Rectangle)]


class _Event(ctypes.Union):
    _fields_ = [("type", ctypes.c_int), ("damage", _DamageNotify), ("pad", ctypes.c_long * 24)]


class Display:
    def __init__(self, name):
        self.handle = _x11.XOpenDisplay(name.encode())
        if not self.handle:
            raise OSError(f"cannot open the X display {name}")

    def close(self):
        _x11.XCloseDisplay(self.handle)

    def key(self, name):
        """Presses and releases the key; returns once the X server has both."""
        code = _x11.XKeysymToKeycode(self.handle, _x11.XStringToKeysym(name.encode()))
        _xtst.XTestFakeKeyEvent(self.handle, code, 1, 0)
        _xtst.XTestFakeKeyEvent(self.handle, code, 0, 0)
        _x11.XSync(self.handle, 0)

    def drawn_areas(self, window, seconds, clock):
        """The areas drawn into the window over the next `seconds` (by `clock`):
        (server time in ms, x, y, width, height), one per rectangle drawn."""
        base, error = ctypes.c_int(), ctypes.c_int()
        if not _xdamage.XDamageQueryExtension(self.handle, ctypes.byref(base), ctypes.byref(error)):
            raise OSError("the X server has no DAMAGE extension")
        damage = _xdamage.XDamageCreate(self.handle, int(window), _REPORT_RAW_RECTANGLES)
        _x11.XSync(self.handle, 0)
        event = _Event()
        # The X server reports the whole window as drawn when the damage is
        # made: not a drawing of the program's.
        while _x11.XPending(self.handle):
            _x11.XNextEvent(self.handle, ctypes.byref(event))
        areas = []
        end = clock() + seconds
        fd = _x11.XConnectionNumber(self.handle)
        while (left := end - clock()) > 0:
            if not _x11.XPending(self.handle):
                select.select([fd], [], [], min(left, 0.05))
                continue
            _x11.XNextEvent(self.handle, ctypes.byref(event))
            if event.type == base.value:
                d = event.damage
                areas.append((d.timestamp, d.area.x, d.area.y, d.area.width, d.area.height))
        _xdamage.XDamageDestroy(self.handle, damage)
        _x11.XSync(self.handle, 0)
        return areas
