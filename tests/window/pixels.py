"""Pictures for the window tests: reading a PNG baseline, cropping, colour counts, grey blocks and
the sign-in button's yellow band, all on RGB rows. Used by tests/window/run."""
import struct
import zlib

from desktop import check


def colours_in(rows, g):
    seen = {}
    for y in range(g["y"], g["y"] + g["h"], 3):
        row = rows[y]
        for x in range(g["x"], g["x"] + g["w"], 3):
            c = row[3 * x:3 * x + 3]
            seen[c] = seen.get(c, 0) + 1
    return seen


def read_png(path):
    """RGB rows of an 8-bit, non-interlaced RGB or RGBA PNG (the page tests' baselines)."""
    data = open(path, "rb").read()
    pos, idat, head = 8, b"", None
    while pos < len(data):
        n, kind = struct.unpack(">I4s", data[pos:pos + 8])
        if kind == b"IHDR":
            head = struct.unpack(">IIBBBBB", data[pos + 8:pos + 8 + n])
        elif kind == b"IDAT":
            idat += data[pos + 8:pos + 8 + n]
        pos += 12 + n
    width, height, depth, ctype, _, _, interlace = head
    check(depth == 8 and ctype in (2, 6) and interlace == 0, f"{path}: unexpected PNG format {head}")
    bpp = 3 if ctype == 2 else 4
    raw = zlib.decompress(idat)
    stride = width * bpp
    prev = bytearray(stride)
    rows = []
    for y in range(height):
        f = raw[y * (stride + 1)]
        cur = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = cur[i - bpp] if i >= bpp else 0
            b = prev[i]
            c = prev[i - bpp] if i >= bpp else 0
            if f == 1:
                cur[i] = (cur[i] + a) & 0xFF
            elif f == 2:
                cur[i] = (cur[i] + b) & 0xFF
            elif f == 3:
                cur[i] = (cur[i] + (a + b) // 2) & 0xFF
            elif f == 4:
                pa, pb, pc = abs(b - c), abs(a - c), abs(a + b - 2 * c)
                cur[i] = (cur[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 0xFF
        rows.append(bytes(cur) if bpp == 3 else bytes(v for j, v in enumerate(cur) if j % 4 != 3))
        prev = cur
    return rows


def crop(rows, g):
    return [r[3 * g["x"]:3 * (g["x"] + g["w"])] for r in rows[g["y"]:g["y"] + g["h"]]]


def grey_blocks(rows, block=10):
    """The picture as mean grey levels of block x block squares: blind to how glyphs are drawn."""
    h, w = len(rows), len(rows[0]) // 3
    out = []
    for by in range(0, h - block + 1, block):
        line = []
        for bx in range(0, w - block + 1, block):
            total = 0
            for y in range(by, by + block):
                r = rows[y]
                for x in range(bx, bx + block):
                    total += r[3 * x] * 299 + r[3 * x + 1] * 587 + r[3 * x + 2] * 114
            line.append(total / (1000 * block * block))
        out.append(line)
    return out


def yellow_band(rows):
    """(first, last) row of the tallest run of rows where bright yellow covers a good part of the
    width: the sign-in button (a focused field's yellow border is one row high)."""
    w = len(rows[0]) // 3
    best, start = None, None
    for y, r in enumerate(rows + [b"\0" * len(rows[0])]):
        n = sum(1 for x in range(0, w, 2) if r[3 * x] > 200 and 150 < r[3 * x + 1] < 230 and r[3 * x + 2] < 80)
        if n * 2 > w // 3:
            start = y if start is None else start
        elif start is not None:
            if best is None or y - start > best[1] - best[0] + 1:
                best = (start, y - 1)
            start = None
    return best
