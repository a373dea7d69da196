"""Asks a program's windows to close as a window manager's close button does (WM_DELETE_WINDOW), through
libX11 itself, which every GTK program brings along; and a user's keys and clicks through XTest."""

import ctypes
import os
import time

_x = ctypes.CDLL("libX11.so.6")
Window = Atom = ctypes.c_ulong
_x.XOpenDisplay.restype = ctypes.c_void_p
_x.XOpenDisplay.argtypes = [ctypes.c_char_p]
_x.XCloseDisplay.argtypes = [ctypes.c_void_p]
_x.XDefaultRootWindow.restype = Window
_x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
_x.XInternAtom.restype = Atom
_x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
_x.XQueryTree.argtypes = [ctypes.c_void_p, Window, ctypes.POINTER(Window), ctypes.POINTER(Window),
                          ctypes.POINTER(ctypes.POINTER(Window)), ctypes.POINTER(ctypes.c_uint)]
_x.XGetWindowProperty.argtypes = [ctypes.c_void_p, Window, Atom, ctypes.c_long, ctypes.c_long, ctypes.c_int,
                                  Atom, ctypes.POINTER(Atom), ctypes.POINTER(ctypes.c_int),
                                  ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_ulong),
                                  ctypes.POINTER(ctypes.c_void_p)]
_x.XFree.argtypes = [ctypes.c_void_p]


class _Attributes(ctypes.Structure):
    _fields_ = [("x", ctypes.c_int), ("y", ctypes.c_int), ("width", ctypes.c_int), ("height", ctypes.c_int),
                ("border_width", ctypes.c_int), ("depth", ctypes.c_int), ("visual", ctypes.c_void_p),
                ("root", Window), ("class_", ctypes.c_int), ("bit_gravity", ctypes.c_int),
                ("win_gravity", ctypes.c_int), ("backing_store", ctypes.c_int), ("backing_planes", ctypes.c_ulong),
                ("backing_pixel", ctypes.c_ulong), ("save_under", ctypes.c_int), ("colormap", ctypes.c_ulong),
                ("map_installed", ctypes.c_int), ("map_state", ctypes.c_int), ("all_event_masks", ctypes.c_long),
                ("your_event_mask", ctypes.c_long), ("do_not_propagate_mask", ctypes.c_long),
                ("override_redirect", ctypes.c_int), ("screen", ctypes.c_void_p)]


_x.XGetWindowAttributes.argtypes = [ctypes.c_void_p, Window, ctypes.POINTER(_Attributes)]
_IS_VIEWABLE = 2
_x.XSendEvent.argtypes = [ctypes.c_void_p, Window, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
_x.XFlush.argtypes = [ctypes.c_void_p]


class _ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", Window), ("message_type", Atom),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]


class _Event(ctypes.Union):
    _fields_ = [("client", _ClientMessage), ("pad", ctypes.c_long * 24)]


_CLIENT_MESSAGE = 33
_CARDINAL = 6
_STRING = 31


def _pid_of(display, window, pid_atom):
    kind, fmt, count, after = Atom(), ctypes.c_int(), ctypes.c_ulong(), ctypes.c_ulong()
    data = ctypes.c_void_p()
    if _x.XGetWindowProperty(display, window, pid_atom, 0, 1, 0, _CARDINAL, ctypes.byref(kind), ctypes.byref(fmt),
                             ctypes.byref(count), ctypes.byref(after), ctypes.byref(data)) != 0 or not data:
        return None
    try:
        return ctypes.cast(data, ctypes.POINTER(ctypes.c_ulong))[0] if count.value == 1 else None
    finally:
        _x.XFree(data)


def _open():
    display = _x.XOpenDisplay(os.environ["DISPLAY"].encode())
    if not display:
        raise RuntimeError("cannot open the display")
    return display


def _title_of(display, window):
    utf8 = _x.XInternAtom(display, b"UTF8_STRING", 0)
    for name in (b"_NET_WM_NAME", b"WM_NAME"):
        kind, fmt, count, after = Atom(), ctypes.c_int(), ctypes.c_ulong(), ctypes.c_ulong()
        data = ctypes.c_void_p()
        atom = _x.XInternAtom(display, name, 0)
        wanted = utf8 if name == b"_NET_WM_NAME" else _STRING
        if _x.XGetWindowProperty(display, window, atom, 0, 1024, 0, wanted, ctypes.byref(kind), ctypes.byref(fmt),
                                 ctypes.byref(count), ctypes.byref(after), ctypes.byref(data)) == 0 and data:
            try:
                if count.value:
                    return ctypes.string_at(data, count.value).decode("utf-8", "replace")
            finally:
                _x.XFree(data)
    return ""


def _shown_top_levels(display):
    """(window, pid) of each shown top-level window that names its process, bottom first."""
    root = _x.XDefaultRootWindow(display)
    pid_atom = _x.XInternAtom(display, b"_NET_WM_PID", 0)
    parent, root_back = Window(), Window()
    children, n = ctypes.POINTER(Window)(), ctypes.c_uint()
    _x.XQueryTree(display, root, ctypes.byref(root_back), ctypes.byref(parent), ctypes.byref(children),
                  ctypes.byref(n))
    found = []
    try:
        for i in range(n.value):
            window = children[i]
            pid = _pid_of(display, window, pid_atom)
            if pid is None:
                continue
            shown = _Attributes()
            if not _x.XGetWindowAttributes(display, window, ctypes.byref(shown)) or \
                    shown.map_state != _IS_VIEWABLE or shown.override_redirect:
                continue
            found.append((window, pid))
    finally:
        if children:
            _x.XFree(children)
    return found


def shown_windows(pid):
    """The shown top-level windows of the process, as (window, title), in stacking order."""
    display = _open()
    try:
        return [(w, _title_of(display, w)) for w, p in _shown_top_levels(display) if p == pid]
    finally:
        _x.XCloseDisplay(display)


def top_window_pid():
    """The process of the shown top-level window that lies above all others."""
    display = _open()
    try:
        shown = _shown_top_levels(display)
        return shown[-1][1] if shown else None
    finally:
        _x.XCloseDisplay(display)


def close_window(window):
    """Sends WM_DELETE_WINDOW to one window, as a window manager's close button does."""
    display = _open()
    try:
        event = _Event()
        event.client.type = _CLIENT_MESSAGE
        event.client.window = window
        event.client.message_type = _x.XInternAtom(display, b"WM_PROTOCOLS", 0)
        event.client.format = 32
        event.client.data[0] = _x.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
        _x.XSendEvent(display, window, 0, 0, ctypes.byref(event))
        _x.XFlush(display)
    finally:
        _x.XCloseDisplay(display)


def close_windows_of(pid):
    """Sends WM_DELETE_WINDOW to every shown top-level window of the process; returns how many got it."""
    windows = shown_windows(pid)
    for window, _ in windows:
        close_window(window)
    return len(windows)


class Input:
    """A user's keyboard and pointer, through the XTest extension."""

    def __init__(self):
        self._t = ctypes.CDLL("libXtst.so.6")
        self._t.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
        self._t.XTestFakeButtonEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
        self._t.XTestFakeMotionEvent.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_int,
                                                 ctypes.c_ulong]
        _x.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        _x.XStringToKeysym.restype = ctypes.c_ulong
        _x.XStringToKeysym.argtypes = [ctypes.c_char_p]
        self._d = _open()

    def close(self):
        _x.XCloseDisplay(self._d)

    def _key(self, name, down):
        code = _x.XKeysymToKeycode(self._d, _x.XStringToKeysym(name.encode()))
        self._t.XTestFakeKeyEvent(self._d, code, down, 0)
        _x.XFlush(self._d)
        time.sleep(0.03)

    def press(self, name, *modifiers):
        """A key by its keysym name ("n", "Return"), with modifiers held ("Control_L")."""
        for m in modifiers:
            self._key(m, 1)
        self._key(name, 1)
        self._key(name, 0)
        for m in reversed(modifiers):
            self._key(m, 0)

    def type(self, letters):
        for ch in letters:
            self.press(ch)

    def click(self, x, y):
        self._t.XTestFakeMotionEvent(self._d, 0, x, y, 0)
        _x.XFlush(self._d)
        time.sleep(0.1)
        self._t.XTestFakeButtonEvent(self._d, 1, 1, 0)
        self._t.XTestFakeButtonEvent(self._d, 1, 0, 0)
        _x.XFlush(self._d)
