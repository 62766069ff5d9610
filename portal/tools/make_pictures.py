#!/usr/bin/env python3
"""Draws the portal's pictures (web/*.gif).

Every page shows its pictures on a white card, so each picture is drawn large, scaled down with
its edges blended into white, and saved as a GIF whose untouched pixels are transparent.
Needs Debian's python3-pil: /usr/bin/python3 portal/tools/make_pictures.py
"""
import os

from PIL import Image, ImageDraw

K = 8  # supersampling factor
WEB = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "web")

BLUE_A, BLUE_B = (79, 70, 229), (14, 165, 233)
TEAL_A, TEAL_B = (13, 148, 136), (34, 197, 94)
WHITE = (255, 255, 255)
SLATE = (71, 85, 105)


def rgb(hexcode):
    hexcode = hexcode.lstrip("#")
    return tuple(int(hexcode[i:i + 2], 16) for i in (0, 2, 4))


def canvas(size):
    return Image.new("RGBA", (size * K, size * K), (0, 0, 0, 0))


def gradient_tile(size, a, b, radius):
    """A rounded square filled with a diagonal gradient from a to b."""
    n = size * K
    grad = Image.new("RGBA", (n, n))
    px = grad.load()
    for y in range(n):
        for x in range(n):
            t = (x + y) / (2 * (n - 1))
            px[x, y] = tuple(int(a[i] + (b[i] - a[i]) * t) for i in range(3)) + (255,)
    mask = Image.new("L", (n, n), 0)
    ImageDraw.Draw(mask).rounded_rectangle((0, 0, n - 1, n - 1), radius=radius * K, fill=255)
    tile = canvas(size)
    tile.paste(grad, (0, 0), mask)
    return tile


def s(*values):
    """Design units (pixels of the final picture) to canvas units."""
    return [v * K for v in values]


def save(img, name, size):
    small = img.resize((size, size), Image.LANCZOS)
    alpha = small.getchannel("A")
    flat = Image.new("RGB", small.size, WHITE)
    flat.paste(small, (0, 0), small)
    pal = flat.quantize(colors=255, method=Image.MEDIANCUT, dither=Image.NONE)
    # Index 255 is the transparent one: every pixel the drawing did not touch.
    palette = pal.getpalette()[: 255 * 3] + [255, 255, 255]
    pal.putpalette(palette)
    px, ap = pal.load(), alpha.load()
    for y in range(size):
        for x in range(size):
            if ap[x, y] == 0:
                px[x, y] = 255
    pal.save(os.path.join(WEB, name), transparency=255, optimize=False)


def keys():
    size = 56
    img = gradient_tile(size, BLUE_A, BLUE_B, 14)
    glyph = canvas(size)
    d = ImageDraw.Draw(glyph)
    # A key lying flat, turned afterwards.
    d.ellipse(s(9, 19, 27, 37), fill=WHITE)
    d.ellipse(s(14, 24, 22, 32), fill=(0, 0, 0, 0))
    d.rounded_rectangle(s(25, 25.5, 47, 30.5), radius=1.5 * K, fill=WHITE)
    d.rounded_rectangle(s(37, 29, 41, 36), radius=1 * K, fill=WHITE)
    d.rounded_rectangle(s(43, 29, 47, 34), radius=1 * K, fill=WHITE)
    glyph = glyph.rotate(35, resample=Image.BICUBIC, center=(size * K / 2, size * K / 2))
    img.alpha_composite(glyph)
    save(img, "keys.gif", size)


def stat():
    size = 56
    img = gradient_tile(size, TEAL_A, TEAL_B, 14)
    d = ImageDraw.Draw(img)
    for x, top in ((14, 30), (24, 20), (34, 25), (44, 13)):
        d.rounded_rectangle(s(x - 3.5, top, x + 3.5, 42), radius=2 * K, fill=WHITE)
    d.rounded_rectangle(s(9, 43, 48, 45.5), radius=1.2 * K, fill=(255, 255, 255, 200))
    save(img, "stat.gif", size)


def message():
    size = 48
    img = canvas(size)
    d = ImageDraw.Draw(img)
    d.ellipse(s(2, 2, 46, 46), fill=rgb("#16a34a"))
    pts = [tuple(v * K for v in p) for p in ((14, 25), (21, 32), (34, 17))]
    d.line(pts, fill=WHITE, width=5 * K, joint="curve")
    for x, y in (pts[0], pts[2]):
        r = 2.5 * K
        d.ellipse((x - r, y - r, x + r, y + r), fill=WHITE)
    save(img, "message.gif", size)


def error():
    size = 48
    img = canvas(size)
    d = ImageDraw.Draw(img)
    d.ellipse(s(2, 2, 46, 46), fill=rgb("#dc2626"))
    d.rounded_rectangle(s(21, 11, 27, 29), radius=3 * K, fill=WHITE)
    d.ellipse(s(20.5, 32, 27.5, 39), fill=WHITE)
    save(img, "error.gif", size)


def person(d, cx, top, scale, color):
    """Head and shoulders: the head's top at `top`, about 18 * scale high."""
    r = 4.2 * scale
    d.ellipse(s(cx - r, top, cx + r, top + 2 * r), fill=color)
    w = 7.8 * scale
    d.pieslice(s(cx - w, top + 2 * r + 1.2 * scale, cx + w, top + 2 * r + 1.2 * scale + 2 * w),
               180, 360, fill=color)


def user2():
    size = 24
    img = canvas(size)
    person(ImageDraw.Draw(img), 12, 3, 1.15, SLATE)
    save(img, "user2.gif", size)


def lock():
    size = 24
    img = canvas(size)
    d = ImageDraw.Draw(img)
    d.arc(s(7, 3, 17, 15), 180, 360, fill=SLATE, width=int(2.4 * K))
    d.line(s(8.2, 9, 8.2, 12), fill=SLATE, width=int(2.4 * K))
    d.line(s(15.8, 9, 15.8, 12), fill=SLATE, width=int(2.4 * K))
    d.rounded_rectangle(s(4.5, 10.5, 19.5, 21.5), radius=2.5 * K, fill=SLATE)
    d.ellipse(s(10.3, 13.5, 13.7, 16.9), fill=WHITE)
    d.rectangle(s(11.3, 15.5, 12.7, 19), fill=WHITE)
    save(img, "lock.gif", size)


def badge(size, tint):
    img = canvas(size)
    ImageDraw.Draw(img).ellipse(s(0, 0, size - 0.5, size - 0.5), fill=rgb(tint))
    return img


def user():
    size = 40
    img = badge(size, "#dbeafe")
    person(ImageDraw.Draw(img), 20, 9.5, 1.35, rgb("#2563eb"))
    # The badge cuts the shoulders off round.
    mask = Image.new("L", img.size, 0)
    ImageDraw.Draw(mask).ellipse(s(0, 0, size - 0.5, size - 0.5), fill=255)
    clipped = canvas(size)
    clipped.paste(img, (0, 0), mask)
    save(clipped, "user.gif", size)


def limits():
    size = 40
    img = badge(size, "#fef3c7")
    d = ImageDraw.Draw(img)
    c = rgb("#d97706")
    d.arc(s(8, 10, 32, 34), 150, 390, fill=c, width=int(3.2 * K))
    # Needle towards the upper right, and its hub.
    d.line(s(20, 22, 27, 14.5), fill=c, width=int(3 * K))
    d.ellipse(s(17, 19, 23, 25), fill=c)
    d.rounded_rectangle(s(13, 28.5, 27, 31.5), radius=1.5 * K, fill=c)
    save(img, "limits.gif", size)


def money():
    size = 40
    img = badge(size, "#dcfce7")
    d = ImageDraw.Draw(img)
    c = rgb("#16a34a")
    # A wallet with its clasp.
    d.rounded_rectangle(s(9, 11, 28, 16), radius=2 * K, fill=rgb("#86efac"))
    d.rounded_rectangle(s(8, 14, 32, 30), radius=3.5 * K, fill=c)
    d.rounded_rectangle(s(23, 19, 33, 25), radius=2.5 * K, fill=rgb("#bbf7d0"))
    d.ellipse(s(25.5, 20.5, 28.5, 23.5), fill=c)
    save(img, "money.gif", size)


def book():
    size = 40
    img = badge(size, "#ede9fe")
    d = ImageDraw.Draw(img)
    c = rgb("#7c3aed")
    light = rgb("#c4b5fd")
    # Two pages opened from a spine in the middle.
    d.polygon([tuple(v * K for v in p) for p in ((20, 13), (9, 10.5), (9, 27.5), (20, 30))], fill=c)
    d.polygon([tuple(v * K for v in p) for p in ((20, 13), (31, 10.5), (31, 27.5), (20, 30))],
              fill=c)
    d.line(s(20, 13.5, 20, 29.5), fill=light, width=int(1.4 * K))
    for y in (15.5, 19.5, 23.5):
        d.line(s(11.5, y, 17.5, y + 1.3), fill=light, width=int(1.2 * K))
        d.line(s(22.5, y + 1.3, 28.5, y), fill=light, width=int(1.2 * K))
    save(img, "book.gif", size)


def main():
    for draw in (keys, stat, message, error, user2, lock, user, limits, money, book):
        draw()


if __name__ == "__main__":
    main()
