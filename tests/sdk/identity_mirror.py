"""Identity files through the Python mirror of libsealkit.so, for the SDK's
identity tests: the machine code is SHA-256 (upper-case hex) of the host name
and the fixed suffix, and the file is the ecb-aes-256 text form of the
identity text under it.

  identity_mirror.py MIRROR_DIR write HOST SUFFIX TEXT_FILE OUT_FILE
  identity_mirror.py MIRROR_DIR check HOST SUFFIX TEXT_FILE IDENTITY_FILE
"""
import sys

sys.path.insert(0, sys.argv[1])
import sealkit_mirror as sm  # noqa: E402


def machine_code(host, suffix):
    return sm.sha256u(host + suffix)


def main():
    op, host, suffix, text_file, other = sys.argv[2:7]
    with open(text_file, encoding="utf-8", newline="") as f:
        text = f.read()
    key = machine_code(host, suffix)
    if op == "write":
        with open(other, "w", encoding="ascii", newline="") as f:
            f.write(sm.encrypt_string("ecb-aes-256", text, key, ""))
        return 0
    if op == "check":
        with open(other, encoding="ascii", newline="") as f:
            stored = f.read()
        got = sm.decrypt_string("ecb-aes-256", stored, key, "")
        if got != text:
            print("decrypted text differs:", repr(got[:60]))
            return 1
        return 0
    print("unknown operation", op)
    return 2


if __name__ == "__main__":
    sys.exit(main())
