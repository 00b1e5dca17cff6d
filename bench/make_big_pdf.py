#!/usr/bin/env python3
"""Writes a large classic PDF: PAGES pages, each a page object and a small
content stream, with one cross-reference table (standard library only).

usage: make_big_pdf.py OUT.pdf [PAGES]
"""
import sys


def main():
    out_path = sys.argv[1]
    pages = int(sys.argv[2]) if len(sys.argv) > 2 else 100000
    out = bytearray(b"%PDF-1.4\n%\xe2\xe3\xcf\xd3\n")
    offsets = {}

    def obj(num, body):
        offsets[num] = len(out)
        out.extend(b"%d 0 obj\n" % num + body + b"\nendobj\n")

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
    xref = len(out)
    out.extend(b"xref\n0 %d\n0000000000 65535 f \n" % size)
    for n in range(1, size):
        out.extend(b"%010d 00000 n \n" % offsets[n])
    out.extend(b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (size, xref))
    with open(out_path, "wb") as f:
        f.write(out)


if __name__ == "__main__":
    main()
