#!/usr/bin/env python3
"""Writes a large classic PDF: PAGES pages, each a page object and a small
content stream, with one cross-reference table (standard library only).
With --stream-mb the first page also carries an image-like stream of that
many MiB of incompressible bytes, for files of a gigabyte and more.

usage: make_big_pdf.py OUT.pdf [PAGES] [--stream-mb MB]
"""
import os
import sys


def main():
    args = [a for a in sys.argv[1:]]
    stream_mb = 0
    if "--stream-mb" in args:
        i = args.index("--stream-mb")
        stream_mb = int(args[i + 1])
        del args[i:i + 2]
    out_path = args[0]
    pages = int(args[1]) if len(args) > 1 else 100000
    offsets = {}
    with open(out_path, "wb") as out:
        pos = 0

        def put(data):
            nonlocal pos
            out.write(data)
            pos += len(data)

        def obj(num, body):
            offsets[num] = pos
            put(b"%d 0 obj\n" % num + body + b"\nendobj\n")

        put(b"%PDF-1.4\n%\xe2\xe3\xcf\xd3\n")
        first_page = 4
        kids = b" ".join(b"%d 0 R" % (first_page + 2 * i) for i in range(pages))
        obj(1, b"<< /Type /Catalog /Pages 2 0 R >>")
        obj(2, b"<< /Type /Pages /Count %d /Kids [ %s ] >>" % (pages, kids))
        obj(3, b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>")
        for i in range(pages):
            page = first_page + 2 * i
            text = b"BT /F1 12 Tf 72 720 Td (Invoice page %d, line total 10.00) Tj ET" % (i + 1)
            obj(page, b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] "
                      b"/Resources << /Font << /F1 3 0 R >> >> /Contents %d 0 R >>" % (page + 1))
            obj(page + 1, b"<< /Length %d >>\nstream\n" % len(text) + text + b"\nendstream")
        size = first_page + 2 * pages
        if stream_mb > 0:
            # Not referenced by a page: only its bytes matter here.
            num = size
            size += 1
            chunk = os.urandom(1 << 20)
            offsets[num] = pos
            put(b"%d 0 obj\n<< /Length %d >>\nstream\n" % (num, stream_mb << 20))
            for _ in range(stream_mb):
                put(chunk)
            put(b"\nendstream\nendobj\n")
        xref = pos
        table = bytearray(b"xref\n0 %d\n0000000000 65535 f \n" % size)
        for n in range(1, size):
            table.extend(b"%010d 00000 n \n" % offsets[n])
        put(bytes(table))
        put(b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (size, xref))


if __name__ == "__main__":
    main()
