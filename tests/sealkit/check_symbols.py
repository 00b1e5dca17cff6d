#!/usr/bin/env python3
"""libsealkit.so defines exactly the 26 functions the SDK binds, nothing else."""
import subprocess
import sys

EXPECTED = """skGetError skEncryptFile skDecryptFile skEncryptBytes skDecryptBytes skEncryptString
skDecryptString skGenerateRandom skGetRemainderFromGEM skHashInit skHashUpdate skHashFinish
skStringHash skMemoryHash skFileHash skEncodeBytes skDecodeBytes sk25519NewKey sk25519Encrypt
sk25519Decrypt sk25519Get skGenerateRSAKey skRSAEncrypt skRSADecrypt skRSASign
skRSAVerify""".split()

out = subprocess.run(["nm", "-D", "--defined-only", sys.argv[1]], check=True,
                     capture_output=True, text=True).stdout
defined = sorted(line.split()[-1] for line in out.splitlines() if line.strip())
if defined != sorted(EXPECTED):
    print("missing:", sorted(set(EXPECTED) - set(defined)))
    print("extra:", sorted(set(defined) - set(EXPECTED)))
    sys.exit(1)
types = {line.split()[-1]: line.split()[1] for line in out.splitlines() if line.strip()}
not_code = [n for n, t in types.items() if t != "T"]
if not_code:
    print("not functions:", not_code)
    sys.exit(1)
print(f"exactly the {len(EXPECTED)} functions")
