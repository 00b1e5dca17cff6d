#!/usr/bin/env python3
"""The client's text names: the generator accepts the committed name lists,
refuses a list with an id left out (every table but the ErrorMessages rows),
an id the table lacks or a name given twice, and no client source looks a
text up or shows a dialog by its bare number.

usage: check_client_texts.py <source root>"""
import pathlib
import re
import subprocess
import sys
import tempfile

BARE = re.compile(r"\b(Lang|LangVars|ClientText|MessageDialog|GetErrorMessage|getConfigText|getProxyText|"
                  r"getSMTPText|sdkGuiText|AutoUpdateText|AutoUpdateTextVars)\(\s*[0-9]")

# name list, table, generator options
LISTS = {
    "window texts": ("client/services/data/ClientCatalog.names.tsv", "client/services/data/ClientCatalog.tsv", []),
    "dialog rows": ("client/services/data/ErrorMessages.names.tsv", "common/data/ErrorMessages.tsv",
                    ["--enum", "ErrorText", "--some"]),
    "getConfig texts": ("client/services/data/getConfig.names.tsv", "client/services/data/getConfig.tsv",
                        ["--enum", "ConfigText"]),
    "getProxy texts": ("client/services/data/getProxy.names.tsv", "client/services/data/getProxy.tsv",
                       ["--enum", "ProxyDialogText"]),
    "getSMTP texts": ("client/services/data/getSMTP.names.tsv", "client/services/data/getSMTP.tsv",
                      ["--enum", "SmtpText"]),
    "sdkGui texts": ("client/services/data/sdkGui.names.tsv", "client/services/data/sdkGui.tsv",
                     ["--enum", "SdkGuiText"]),
    "AutoUpdate texts": ("client/services/data/AutoUpdate.names.tsv", "client/services/data/AutoUpdate.tsv",
                         ["--enum", "UpdateText"]),
}


def generate(root, names_text, out_dir, table, options):
    names = pathlib.Path(out_dir) / "names.tsv"
    names.write_text(names_text, encoding="utf-8")
    return subprocess.run(
        [sys.executable, str(root / "tools/gen_client_texts.py"), *options,
         str(root / table), str(names), str(pathlib.Path(out_dir) / "ids.h")],
        capture_output=True, text=True)


def main():
    root = pathlib.Path(sys.argv[1]).resolve()
    failed = False
    for kind, (list_path, table, options) in LISTS.items():
        names = (root / list_path).read_text(encoding="utf-8")
        rows = [line for line in names.splitlines() if line and not line.startswith("#")]
        first_id, first_name = rows[0].split("\t")
        second_id = rows[1].split("\t")[0]
        cases = [
            ("committed list", names, 0),
            # Only the ErrorMessages rows need not all be named.
            ("id left out", names.replace(rows[0] + "\n", "", 1), 0 if "--some" in options else 1),
            ("name twice", names.replace(rows[1] + "\n", f"{second_id}\t{first_name}\n", 1), 1),
            ("id twice", names + f"{first_id}\tSomethingElse\n", 1),
            ("id not in the table", names + "987654\tNoSuchRow\n", 1),
        ]
        with tempfile.TemporaryDirectory() as tmp:
            for label, text, expected in cases:
                result = generate(root, text, tmp, table, options)
                if (result.returncode != 0) != bool(expected):
                    print(f"{kind}, {label}: generator exit {result.returncode}: {result.stderr.strip()}")
                    failed = True
    for path in sorted((root / "client").rglob("*")):
        if path.suffix not in (".cc", ".h"):
            continue
        for number, line in enumerate(path.read_text(encoding="utf-8").splitlines(), 1):
            if BARE.search(line):
                print(f"{path.relative_to(root)}:{number}: text or dialog row named by its number: {line.strip()}")
                failed = True
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
