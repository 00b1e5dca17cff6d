"""Runs one entry of the shared error table against the Python mirror."""
import sealkit_mirror as sm


def run_op(op, args):
    """The code the mirror answers for one table entry (0 on success)."""
    try:
        if op == "encrypt_string":
            sm.encrypt_string(args[0], args[1], args[2], args[3])
        elif op == "decrypt_string":
            sm.decrypt_string_bytes(args[0], args[1], args[2], args[3])
        elif op == "gem":
            sm.remainder_from_gem(*args)
        elif op == "hash":
            sm.hash_hex(args[0], args[1])
        elif op == "rsa_verify":
            sm.rsa_verify(*args)
        elif op == "unwrap":
            sm.unwrap_bytes(*args)
        elif op == "wrap":
            sm.wrap(*args)
        else:
            raise ValueError(f"unknown op {op}")
    except sm.SealkitError as e:
        return e.code
    return 0
