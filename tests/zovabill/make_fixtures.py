#!/usr/bin/env python3
"""Makes the PDF fixtures of the reader's tests in OUTDIR.

Two small base files are written here with the standard library; the others
are made from them by qpdf, mutool and the poppler tools: rewritten classic
files, cross-reference streams with predictors and object streams, linearised
files, incremental updates (also a signed one), encrypted files and other
writers' styles. Hybrid-reference files (a classic table whose trailer names
a cross-reference stream with /XRefStm) are written here as well. For each fixture NAME.pdf the script keeps what qpdf reports:
NAME.xref (qpdf --show-xref) and NAME.root (the Root of
qpdf --show-object=trailer, as "NUM GEN"). manifest.txt lists the fixtures
with the result the reader must give when opening them.

usage: make_fixtures.py OUTDIR
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import zlib

OUT = None
WORK = None

# Updates made with mutool's script runner; each reads scriptArgs[0] and
# saves an incremental update to scriptArgs[1].
SCRIPTS = {
    # A note on the first page and a changed Info: a few new and changed
    # objects.
    "annotate.js": """
var doc = new PDFDocument(scriptArgs[0]);
var trailer = doc.getTrailer();
if (!trailer.Info) trailer.Info = doc.addObject({});
trailer.Info.Producer = "fixture update";
var page = doc.loadPage(0);
var annot = page.createAnnotation("Text");
annot.setContents("note");
annot.update();
doc.save(scriptArgs[1], "incremental");
""",
    # The Catalog itself changes, so the update holds a new copy of it.
    "catalog.js": """
var doc = new PDFDocument(scriptArgs[0]);
doc.getTrailer().Root.PageMode = doc.newName("UseOutlines");
doc.save(scriptArgs[1], "incremental");
""",
    # A copy of the Catalog under a new number becomes the Root.
    "renumber.js": """
var doc = new PDFDocument(scriptArgs[0]);
var old = doc.getTrailer().Root;
var copy = doc.addObject({ Type: doc.newName("Catalog"), Pages: old.Pages, Lang: "en" });
if (old.AcroForm) copy.AcroForm = old.AcroForm;
doc.getTrailer().Root = copy;
doc.save(scriptArgs[1], "incremental");
""",
    # An empty signature field, ready for mutool sign; prints its number.
    "sigfield.js": """
var doc = new PDFDocument(scriptArgs[0]);
var page = doc.findPage(0);
var sig = doc.addObject({
  Type: doc.newName("Annot"), Subtype: doc.newName("Widget"), FT: doc.newName("Sig"),
  T: "Sig1", Rect: [0, 0, 0, 0], F: 132, P: page
});
if (!page.Annots) page.Annots = [];
page.Annots.push(sig);
var root = doc.getTrailer().Root;
if (!root.AcroForm) root.AcroForm = doc.addObject({ Fields: [] });
root.AcroForm.Fields.push(sig);
root.AcroForm.SigFlags = 3;
doc.save(scriptArgs[1], "incremental");
print(sig.toString());
""",
}


def run(*args, capture=False, warnings_ok=False):
    result = subprocess.run(list(args), stdout=subprocess.PIPE if capture else subprocess.DEVNULL,
                            stderr=subprocess.PIPE)
    # qpdf ends with 3 when it only warned.
    if result.returncode != 0 and not (warnings_ok and result.returncode == 3):
        raise subprocess.CalledProcessError(result.returncode, args, result.stdout, result.stderr)
    return result.stdout.decode("latin-1") if capture else ""


def base_objects(form=True):
    """The objects of base_pdf by number."""
    objs = {}
    objs[1] = b"<< /Type /Catalog /Pages 2 0 R" + (b" /AcroForm 9 0 R" if form else b"") + b" >>"
    objs[2] = b"<< /Type /Pages /Kids [3 0 R 5 0 R 7 0 R] /Count 3 >>"
    for i, page in enumerate((3, 5, 7)):
        text = b"BT /F1 18 Tf 72 720 Td (Invoice page %d) Tj ET" % (i + 1)
        body = zlib.compress(text)
        annots = b" /Annots [10 0 R]" if form and i == 0 else b""
        objs[page] = (b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] "
                      b"/Resources << /Font << /F1 12 0 R >> >> /Contents %d 0 R%s >>" % (page + 1, annots))
        objs[page + 1] = (b"<< /Length %d /Filter /FlateDecode >>\nstream\n" % len(body) + body + b"\nendstream")
    objs[12] = b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"
    if form:
        objs[9] = b"<< /Fields [10 0 R] /SigFlags 1 /DA (/Helv 0 Tf 0 g) >>"
        objs[10] = (b"<< /Type /Annot /Subtype /Widget /FT /Tx /T (Amount) /V (10.00) "
                    b"/Rect [72 600 272 620] /P 3 0 R >>")
    objs[11] = b"<< /Title (Fixture) /Producer (make_fixtures.py) >>"
    return objs


def base_pdf(path, eol=b"\n", form=True):
    """Three pages, a font, an Info dictionary and (optionally) an AcroForm
    with one text field; one classic table with the line end given."""
    objs = base_objects(form)
    out = bytearray(b"%PDF-1.7" + eol + b"%\xe2\xe3\xcf\xd3" + eol)
    offsets = {}
    for num in sorted(objs):
        offsets[num] = len(out)
        out += b"%d 0 obj" % num + eol + objs[num] + eol + b"endobj" + eol
    size = max(objs) + 1
    xref = len(out)
    entry_end = b" \n" if eol == b"\n" else eol
    out += b"xref" + eol + b"0 %d" % size + eol + b"0000000000 65535 f" + entry_end
    for num in range(1, size):
        if num in offsets:
            out += b"%010d 00000 n" % offsets[num] + entry_end
        else:
            out += b"0000000000 00001 f" + entry_end
    out += (b"trailer" + eol + b"<< /Size %d /Root 1 0 R /Info 11 0 R "
            b"/ID [<0123456789abcdef0123456789abcdef> <0123456789abcdef0123456789abcdef>] >>" % size + eol)
    out += b"startxref" + eol + b"%d" % xref + eol + b"%%EOF" + eol
    with open(path, "wb") as f:
        f.write(out)


def hybrid_pdf(path, form=True):
    """The objects of base_pdf as a hybrid-reference file: the Catalog, the
    AcroForm, the Info dictionary and the font sit in an object stream; the
    classic table leaves them out, and the cross-reference stream that the
    trailer names with /XRefStm lists where they are."""
    objs = base_objects(form)
    packed = [n for n in (1, 9, 11, 12) if n in objs]
    stm, xrefstm = 20, 21
    header, body = b"", b""
    for n in packed:
        header += b"%d %d " % (n, len(body))
        body += objs[n] + b"\n"
    data = zlib.compress(header + body)
    objs[stm] = (b"<< /Type /ObjStm /N %d /First %d /Length %d /Filter /FlateDecode >>\nstream\n"
                 % (len(packed), len(header), len(data)) + data + b"\nendstream")
    out = bytearray(b"%PDF-1.7\n%\xe2\xe3\xcf\xd3\n")
    offsets = {}
    for num in sorted(objs):
        if num in packed:
            continue
        offsets[num] = len(out)
        out += b"%d 0 obj\n" % num + objs[num] + b"\nendobj\n"
    size = xrefstm + 1
    rows = b"".join(bytes([2]) + stm.to_bytes(2, "big") + bytes([i]) for i, n in enumerate(packed))
    index = b" ".join(b"%d 1" % n for n in packed)
    rows_z = zlib.compress(rows)
    offsets[xrefstm] = len(out)
    out += (b"%d 0 obj\n<< /Type /XRef /Size %d /W [1 2 1] /Index [%s] /Length %d /Filter /FlateDecode >>\n"
            b"stream\n" % (xrefstm, size, index, len(rows_z)) + rows_z + b"\nendstream\nendobj\n")
    xref = len(out)
    # Subsections of the objects in the file: the packed ones are absent.
    out += b"xref\n0 1\n0000000000 65535 f \n"
    listed = sorted(offsets)
    start = 0
    while start < len(listed):
        end = start
        while end + 1 < len(listed) and listed[end + 1] == listed[end] + 1:
            end += 1
        out += b"%d %d\n" % (listed[start], end - start + 1)
        for num in listed[start:end + 1]:
            out += b"%010d 00000 n \n" % offsets[num]
        start = end + 1
    out += (b"trailer\n<< /Size %d /Root 1 0 R /Info 11 0 R /XRefStm %d "
            b"/ID [<0123456789abcdef0123456789abcdef> <0123456789abcdef0123456789abcdef>] >>\n"
            % (size, offsets[xrefstm]))
    out += b"startxref\n%d\n%%%%EOF\n" % xref
    with open(path, "wb") as f:
        f.write(out)


def mutool_script(name, src, dst, capture=False):
    script = os.path.join(WORK, name)
    if not os.path.exists(script):
        with open(script, "w") as f:
            f.write(SCRIPTS[name])
    return run("mutool", "run", script, src, dst, capture=capture)


def signed(src, dst):
    field = os.path.join(WORK, "sigfield.pdf")
    printed = mutool_script("sigfield.js", src, field, capture=True)
    number = re.search(r"(\d+) 0 R", printed).group(1)
    key, cert, p12 = (os.path.join(WORK, n) for n in ("k.pem", "c.pem", "c.p12"))
    run("openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert,
        "-days", "30", "-subj", "/CN=fixture")
    run("openssl", "pkcs12", "-export", "-inkey", key, "-in", cert, "-out", p12, "-passout", "pass:pw")
    run("mutool", "sign", "-s", p12, "-P", "pw", "-o", dst, field, number)


def record(name, expected=0):
    """Keeps qpdf's view of the fixture beside it."""
    path = os.path.join(OUT, name + ".pdf")
    xref = run("qpdf", "--show-xref", path, capture=True, warnings_ok=True)
    trailer = run("qpdf", "--show-object=trailer", path, capture=True, warnings_ok=True)
    root = re.search(r"/Root (\d+) (\d+) R", trailer)
    with open(os.path.join(OUT, name + ".xref"), "w") as f:
        f.write(xref)
    with open(os.path.join(OUT, name + ".root"), "w") as f:
        f.write("%s %s\n" % (root.group(1), root.group(2)))
    with open(os.path.join(OUT, "manifest.txt"), "a") as f:
        f.write("%s %d\n" % (name, expected))


def main():
    global OUT, WORK
    OUT = os.path.abspath(sys.argv[1])
    os.makedirs(OUT, exist_ok=True)
    manifest = os.path.join(OUT, "manifest.txt")
    if os.path.exists(manifest):
        os.unlink(manifest)
    WORK = tempfile.mkdtemp(prefix="zf_fixtures_")
    try:
        p = lambda name: os.path.join(OUT, name + ".pdf")
        qpdf_id = ["--static-id"]

        base_pdf(p("classic"))
        base_pdf(p("classic_crlf"), eol=b"\r\n")
        base_pdf(p("classic_noform"), form=False)
        hybrid_pdf(p("hybrid"))
        hybrid_pdf(p("hybrid_noform"), form=False)
        run("qpdf", *qpdf_id, "--object-streams=disable", p("classic"), p("qpdf_classic"))
        run("qpdf", *qpdf_id, "--object-streams=generate", p("classic"), p("objstm"))
        run("qpdf", *qpdf_id, "--object-streams=generate", "--compress-streams=n", p("classic_noform"),
            p("objstm_noform"))
        run("qpdf", *qpdf_id, "--linearize", "--object-streams=disable", p("classic"), p("linearized"))
        run("qpdf", *qpdf_id, "--linearize", "--object-streams=generate", p("classic"), p("linearized_objstm"))

        mutool_script("annotate.js", p("classic"), p("classic_update1"))
        mutool_script("annotate.js", p("classic_update1"), p("classic_update2"))
        mutool_script("catalog.js", p("classic_update2"), p("classic_update3"))
        mutool_script("annotate.js", p("objstm"), p("objstm_update1"))
        mutool_script("annotate.js", p("objstm_update1"), p("objstm_update2"))
        mutool_script("catalog.js", p("objstm"), p("objstm_catalog_update"))
        mutool_script("renumber.js", p("objstm"), p("objstm_renumbered_root"))
        mutool_script("renumber.js", p("classic"), p("classic_renumbered_root"))
        mutool_script("annotate.js", p("linearized"), p("linearized_update"))
        mutool_script("annotate.js", p("hybrid"), p("hybrid_update"))
        signed(p("classic_noform"), p("signed"))
        signed(p("objstm"), p("objstm_signed"))

        run("qpdf", *qpdf_id, "--object-streams=disable", "--encrypt", "", "owner", "128", "--use-aes=y", "--",
            p("classic"), p("encrypted_aes128"))
        run("qpdf", *qpdf_id, "--object-streams=disable", "--encrypt", "", "owner", "256", "--",
            p("classic"), p("encrypted_aes256"))
        run("qpdf", *qpdf_id, "--allow-weak-crypto", "--object-streams=disable", "--encrypt", "", "owner", "128",
            "--use-aes=n", "--",
            p("classic"), p("encrypted_rc4"))
        # Object streams are encrypted like any stream: the reader, which does
        # not decrypt, loads the cross-reference map but cannot read the
        # Catalog inside.
        run("qpdf", *qpdf_id, "--object-streams=generate", "--encrypt", "", "owner", "256", "--",
            p("classic"), p("encrypted_objstm"))

        run("pdfunite", p("classic"), p("classic_noform"), p("pdfunite"))
        run("pdfseparate", "-f", "2", "-l", "2", p("classic"), p("pdfseparate"))
        run("pdftocairo", "-pdf", p("classic"), p("pdftocairo"))
        run("mutool", "clean", "-gggg", p("classic_update2"), p("mutool_clean"))
        run("mutool", "clean", "-z", "-d", p("objstm"), p("mutool_clean_objstm"))

        for name in ("classic", "classic_crlf", "classic_noform", "qpdf_classic", "objstm", "objstm_noform",
                     "linearized", "linearized_objstm", "classic_update1", "classic_update2", "classic_update3",
                     "objstm_update1", "objstm_update2", "objstm_catalog_update", "objstm_renumbered_root",
                     "classic_renumbered_root", "linearized_update", "signed", "objstm_signed",
                     "encrypted_aes128", "encrypted_aes256", "encrypted_rc4", "pdfunite", "pdfseparate",
                     "pdftocairo", "mutool_clean", "mutool_clean_objstm", "hybrid", "hybrid_noform",
                     "hybrid_update"):
            record(name)
        record("encrypted_objstm", 99)
    finally:
        shutil.rmtree(WORK, ignore_errors=True)


if __name__ == "__main__":
    main()
