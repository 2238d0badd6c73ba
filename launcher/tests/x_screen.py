"""The windows an X display shows, read directly through libX11 (ctypes).

`Screen` lists the top-level windows of one display, tells whether one of
them is a painted window (first_frame.py's definition of a first frame) and
reads a window's pixels. The window tests and scripts/first_frame.py share it.
"""

import ctypes
import ctypes.util


class XImage(ctypes.Structure):
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                ("format", ctypes.c_int), ("data", ctypes.POINTER(ctypes.c_uint8)),
                ("byte_order", ctypes.c_int), ("bitmap_unit", ctypes.c_int), ("bitmap_bit_order", ctypes.c_int),
                ("bitmap_pad", ctypes.c_int), ("depth", ctypes.c_int), ("bytes_per_line", ctypes.c_int),
                ("bits_per_pixel", ctypes.c_int)]


class XWindowAttributes(ctypes.Structure):
    _fields_ = [("x", ctypes.c_int), ("y", ctypes.c_int), ("width", ctypes.c_int), ("height", ctypes.c_int),
                ("border_width", ctypes.c_int), ("depth", ctypes.c_int), ("visual", ctypes.c_void_p),
                ("root", ctypes.c_ulong), ("c_class", ctypes.c_int), ("bit_gravity", ctypes.c_int),
                ("win_gravity", ctypes.c_int), ("backing_store", ctypes.c_int), ("backing_planes", ctypes.c_ulong),
                ("backing_pixel", ctypes.c_ulong), ("save_under", ctypes.c_int), ("colormap", ctypes.c_ulong),
                ("map_installed", ctypes.c_int), ("map_state", ctypes.c_int), ("all_event_masks", ctypes.c_long),
                ("your_event_mask", ctypes.c_long), ("do_not_propagate_mask", ctypes.c_long),
                ("override_redirect", ctypes.c_int), ("screen", ctypes.c_void_p)]


IS_VIEWABLE = 2
Z_PIXMAP = 2
ALL_PLANES = ctypes.c_ulong(0xFFFFFFFF)


class Screen:
    """A connection to one X display that can tell whether a painted window is up."""

    def __init__(self, display):
        lib = ctypes.util.find_library("X11")
        if not lib:
            raise SystemExit("libX11 not found")
        x = self.x = ctypes.CDLL(lib)
        x.XOpenDisplay.restype = ctypes.c_void_p
        x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x.XDefaultRootWindow.restype = ctypes.c_ulong
        x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        x.XQueryTree.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong),
                                 ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.POINTER(ctypes.c_ulong)),
                                 ctypes.POINTER(ctypes.c_uint)]
        x.XGetWindowAttributes.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(XWindowAttributes)]
        x.XGetImage.restype = ctypes.POINTER(XImage)
        x.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                                ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
        x.XFree.argtypes = [ctypes.c_void_p]
        x.XSetErrorHandler.restype = ctypes.c_void_p
        # A window that vanishes between the tree query and the image raises
        # BadMatch or BadWindow; the default handler would end the process.
        self._handler = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)(lambda d, e: 0)
        x.XSetErrorHandler(self._handler)
        self.dpy = x.XOpenDisplay(display.encode())
        if not self.dpy:
            raise SystemExit("cannot open display " + display)
        self.root = x.XDefaultRootWindow(self.dpy)

    def windows(self):
        root, parent = ctypes.c_ulong(), ctypes.c_ulong()
        children = ctypes.POINTER(ctypes.c_ulong)()
        n = ctypes.c_uint()
        if not self.x.XQueryTree(self.dpy, self.root, ctypes.byref(root), ctypes.byref(parent),
                                 ctypes.byref(children), ctypes.byref(n)):
            return []
        out = [children[i] for i in range(n.value)]
        if children:
            self.x.XFree(children)
        return out

    def painted_window(self):
        """A viewable window of at least 320 x 200 whose inside is painted, or None."""
        for w in self.windows():
            a = XWindowAttributes()
            if not self.x.XGetWindowAttributes(self.dpy, w, ctypes.byref(a)):
                continue
            if a.map_state != IS_VIEWABLE or a.width < 320 or a.height < 200:
                continue
            if self.painted(w, a.width, a.height):
                return w
        return None

    def painted(self, w, width, height):
        # The inside only: the frame and title bar Wine draws itself are left out.
        x0, y0 = width // 8, height // 4
        iw, ih = width - 2 * x0, height - y0 - height // 8
        img = self.x.XGetImage(self.dpy, w, x0, y0, iw, ih, ALL_PLANES, Z_PIXMAP)
        if not img:
            return False
        try:
            im = img.contents
            if im.bits_per_pixel != 32:
                return False
            lit = total = 0
            for gy in range(8):
                row = (gy * (ih - 1)) // 7
                for gx in range(8):
                    col = (gx * (iw - 1)) // 7
                    at = row * im.bytes_per_line + col * 4
                    total += 1
                    if im.data[at] or im.data[at + 1] or im.data[at + 2]:
                        lit += 1
            return lit * 10 >= total * 9
        finally:
            # What XDestroyImage (a macro) does for an image of XGetImage.
            self.x.XFree(im.data)
            self.x.XFree(img)

    def image(self, w):
        """The pixels of window `w` as (width, height, rows of B, G, R, X
        bytes), or None when the window is gone or not 32 bits a pixel."""
        a = XWindowAttributes()
        if not self.x.XGetWindowAttributes(self.dpy, w, ctypes.byref(a)):
            return None
        img = self.x.XGetImage(self.dpy, w, 0, 0, a.width, a.height, ALL_PLANES, Z_PIXMAP)
        if not img:
            return None
        try:
            im = img.contents
            if im.bits_per_pixel != 32:
                return None
            raw = ctypes.string_at(im.data, im.bytes_per_line * im.height)
            row = im.width * 4
            return im.width, im.height, b"".join(raw[y * im.bytes_per_line:y * im.bytes_per_line + row]
                                                   for y in range(im.height))
        finally:
            self.x.XFree(im.data)
            self.x.XFree(img)
