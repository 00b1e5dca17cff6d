"""The text forms of libsealkit.so in Python (python3-cryptography 38, and
python3-botan for Twofish).

The test provider and the fixture tools use this module to read and write
exactly what the C library reads and writes; FORMAT.md describes the forms.
Failures raise SealkitError carrying the code the C library answers with.
"""

import base64
import hashlib
import hmac
import os

from cryptography.exceptions import InvalidSignature, InvalidTag
from cryptography.hazmat.primitives import hashes, padding, serialization
from cryptography.hazmat.primitives.asymmetric import padding as asym_padding
from cryptography.hazmat.primitives.asymmetric import rsa, x25519
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
from cryptography.hazmat.primitives.kdf.hkdf import HKDF

OK = 0
ERR_SIZE = 68
ERR_FILE = 69
ERR_LENGTH = 71
ERR_INVALID = 77
ERR_UNSUPPORTED = 80
ERR_CRYPTO = 99

FORMAT_HEX = 20
PAD_NONE, PAD_PKCS7, PAD_FILE = 0, 1, 2
MODE_25519 = 21
GET_TEXT = 33

KEY_TEXT_LENGTH = 52
WRAP_LABEL = b"sealkit-25519-21"
NONCE_SIZE = 12
TAG_SIZE = 16
MIN_RSA_BITS, MAX_RSA_BITS = 1024, 16384


class SealkitError(Exception):
    def __init__(self, code, reason):
        super().__init__(f"{reason} (code {code})")
        self.code = code
        self.reason = reason


# --- hex ------------------------------------------------------------------

_HEX = set("0123456789abcdefABCDEF")


def hex_encode(data):
    """Upper-case hex, two digits a byte."""
    return bytes(data).hex().upper()


def hex_decode(text, what="text"):
    """Hex of either case; no blanks, no odd length (bytes.fromhex allows both)."""
    if isinstance(text, (bytes, bytearray)):
        text = text.decode("latin-1")
    if len(text) % 2 or not set(text) <= _HEX:
        raise SealkitError(ERR_INVALID, f"{what} is not hex")
    return bytes.fromhex(text)


# --- symmetric ciphers ----------------------------------------------------


class _Twofish:
    """Twofish-256 in CBC mode over whole blocks, from python3-botan (the
    cryptography package has no Twofish)."""

    def __init__(self, key, iv):
        self.key, self.iv = key, iv

    def _run(self, data, encrypt):
        import botan2  # only where Twofish is used

        cipher = botan2.SymmetricCipher("Twofish/CBC/NoPadding", encrypt=encrypt)
        cipher.set_key(self.key)
        cipher.start(self.iv)
        return bytes(cipher.finish(data)) if data else b""

    def encrypt(self, data):
        return self._run(data, True)

    def decrypt(self, data):
        return self._run(data, False)


class _Aes:
    def __init__(self, key, mode):
        self.key, self.mode = key, mode

    def encrypt(self, data):
        enc = Cipher(algorithms.AES(self.key), self.mode).encryptor()
        return enc.update(data) + enc.finalize()

    def decrypt(self, data):
        dec = Cipher(algorithms.AES(self.key), self.mode).decryptor()
        return dec.update(data) + dec.finalize()


def _block_cipher(algorithm, key_hex, iv_hex, pad_scheme):
    """The named cipher over whole blocks, keyed; checks as the library does."""
    name = algorithm.lower()
    if name not in ("ecb-aes-256", "cbc-aes-256", "cbc-tf-256"):
        raise SealkitError(ERR_INVALID, f"unknown cipher {algorithm!r}")
    if pad_scheme not in (PAD_NONE, PAD_PKCS7, PAD_FILE):
        raise SealkitError(ERR_INVALID, f"unknown pad scheme {pad_scheme}")
    key = hex_decode(key_hex, "key")
    if len(key) != 32:
        raise SealkitError(ERR_LENGTH, f"key must be 32 bytes, not {len(key)}")
    if name == "ecb-aes-256":
        return _Aes(key, modes.ECB())
    iv = hex_decode(iv_hex, "IV")
    if len(iv) != 16:
        raise SealkitError(ERR_LENGTH, f"IV must be 16 bytes, not {len(iv)}")
    if name == "cbc-tf-256":
        return _Twofish(key, iv)
    return _Aes(key, modes.CBC(iv))


def encrypt_raw(algorithm, data, key_hex, iv_hex="", pad_scheme=PAD_PKCS7):
    """Raw ciphertext bytes of data."""
    cipher = _block_cipher(algorithm, key_hex, iv_hex, pad_scheme)
    data = bytes(data)
    if pad_scheme == PAD_NONE:
        if len(data) % 16:
            raise SealkitError(ERR_INVALID, "data length is not a multiple of 16 without padding")
    else:
        padder = padding.PKCS7(128).padder()
        data = padder.update(data) + padder.finalize()
    return cipher.encrypt(data)


def decrypt_raw(algorithm, ciphertext, key_hex, iv_hex="", pad_scheme=PAD_PKCS7):
    """Plaintext bytes of raw ciphertext; the empty ciphertext is the empty plaintext."""
    cipher = _block_cipher(algorithm, key_hex, iv_hex, pad_scheme)
    ciphertext = bytes(ciphertext)
    if len(ciphertext) % 16:
        raise SealkitError(ERR_CRYPTO, "ciphertext length is not a multiple of 16")
    if not ciphertext:
        return b""
    plain = cipher.decrypt(ciphertext)
    if pad_scheme == PAD_NONE:
        return plain
    unpadder = padding.PKCS7(128).unpadder()
    try:
        return unpadder.update(plain) + unpadder.finalize()
    except ValueError:
        raise SealkitError(ERR_CRYPTO, "bad padding: wrong key or damaged ciphertext") from None


def encrypt_string(algorithm, text, key_hex, iv_hex="", pad_scheme=PAD_PKCS7):
    """skEncryptString: hex of the ciphertext of the text's UTF-8 bytes."""
    if isinstance(text, str):
        text = text.encode("utf-8")
    return hex_encode(encrypt_raw(algorithm, text, key_hex, iv_hex, pad_scheme))


def decrypt_string_bytes(algorithm, ciphertext_text, key_hex, iv_hex="", pad_scheme=PAD_PKCS7):
    """skDecryptString: the plaintext bytes of a ciphertext text."""
    return decrypt_raw(algorithm, hex_decode(ciphertext_text, "ciphertext"), key_hex, iv_hex,
                       pad_scheme)


def decrypt_string(algorithm, ciphertext_text, key_hex, iv_hex="", pad_scheme=PAD_PKCS7):
    """As decrypt_string_bytes, read as UTF-8 text (99 when it is not)."""
    plain = decrypt_string_bytes(algorithm, ciphertext_text, key_hex, iv_hex, pad_scheme)
    try:
        return plain.decode("utf-8")
    except UnicodeDecodeError:
        raise SealkitError(ERR_CRYPTO, "plaintext is not UTF-8") from None


def encrypt_bytes(algorithm, data, key_hex, iv_hex="", pad_scheme=PAD_PKCS7):
    """skEncryptBytes with format 20: hex of the ciphertext of raw bytes."""
    return hex_encode(encrypt_raw(algorithm, data, key_hex, iv_hex, pad_scheme))


def decrypt_bytes(algorithm, ciphertext_text, key_hex, iv_hex="", pad_scheme=PAD_PKCS7):
    """skDecryptBytes with format 20: takes the ciphertext text, gives the plaintext as hex."""
    return hex_encode(decrypt_string_bytes(algorithm, ciphertext_text, key_hex, iv_hex,
                                           pad_scheme))


def _write_file(path, data):
    folder = os.path.dirname(os.path.abspath(path))
    tmp = os.path.join(folder, f".{os.path.basename(path)}.{os.getpid()}.tmp")
    fd = os.open(tmp, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)
    try:
        with os.fdopen(fd, "wb") as f:
            f.write(data)
        os.replace(tmp, path)
    except BaseException:
        if os.path.exists(tmp):
            os.unlink(tmp)
        raise


def _read_file(path):
    try:
        with open(path, "rb") as f:
            return f.read()
    except OSError as e:
        raise SealkitError(ERR_FILE, f"cannot read {path}: {e.strerror}") from None


def encrypt_file(algorithm, src, key_hex, dest, pad_scheme=PAD_FILE, iv_hex=""):
    """skEncryptFile: the destination holds the raw ciphertext."""
    data = _read_file(src)
    _write_file(dest, encrypt_raw(algorithm, data, key_hex, iv_hex, pad_scheme))


def decrypt_file(algorithm, src, key_hex, dest, pad_scheme=PAD_FILE, iv_hex=""):
    data = _read_file(src)
    _write_file(dest, decrypt_raw(algorithm, data, key_hex, iv_hex, pad_scheme))


# --- hashes and random numbers --------------------------------------------

_DIGESTS = {"sha-1": "sha1", "sha-256": "sha256", "sha-384": "sha384", "sha-512": "sha512",
            "md5": "md5"}


def hash_hex(algorithm, data):
    """Digest of bytes (or of a text's UTF-8 bytes) as upper-case hex."""
    name = _DIGESTS.get(algorithm.lower())
    if name is None:
        raise SealkitError(ERR_INVALID, "unknown hash algorithm")
    if isinstance(data, str):
        data = data.encode("utf-8")
    return hashlib.new(name, bytes(data)).hexdigest().upper()


def sha256u(text):
    return hash_hex("sha-256", text)


def sha1u(text):
    return hash_hex("sha-1", text)


def random_hex(count):
    if count < 0 or count > 1 << 20:
        raise SealkitError(ERR_INVALID, f"byte count {count} out of range")
    return hex_encode(os.urandom(count))


# --- modular power ----------------------------------------------------------

MAX_GEM_DIGITS = 4096


def gem_number(text, what="number"):
    """Reads hex digits followed by 'h' (either case)."""
    if not text or text[-1] not in "hH":
        raise SealkitError(ERR_INVALID, f"{what} lacks its 'h' suffix")
    digits = text[:-1]
    if not digits:
        raise SealkitError(ERR_INVALID, f"{what} has no digits")
    if len(digits) > MAX_GEM_DIGITS:
        raise SealkitError(ERR_INVALID, f"{what} is too long")
    if not set(digits) <= _HEX:
        raise SealkitError(ERR_INVALID, f"{what} is not hex")
    return int(digits, 16)


def gem_text(value):
    """Upper-case hex of whole bytes ('00' for zero) followed by 'h'."""
    digits = format(value, "X")
    if len(digits) % 2:
        digits = "0" + digits
    return digits + "h"


def remainder_from_gem(base, exponent, modulus):
    """skGetRemainderFromGEM on 'h'-suffixed texts."""
    b = gem_number(base, "base")
    e = gem_number(exponent, "exponent")
    m = gem_number(modulus, "modulus")
    if m <= 1:
        raise SealkitError(ERR_INVALID, "modulus must be above 1")
    return gem_text(pow(b, e, m))


# --- RSA --------------------------------------------------------------------


def _check_rsa(key, public):
    if public and not isinstance(key, rsa.RSAPublicKey):
        raise SealkitError(ERR_INVALID, "key is not an RSA key")
    if not public and not isinstance(key, rsa.RSAPrivateKey):
        raise SealkitError(ERR_INVALID, "key is not an RSA key")
    if not MIN_RSA_BITS <= key.key_size <= MAX_RSA_BITS:
        raise SealkitError(ERR_INVALID, f"RSA key of {key.key_size} bits is not accepted")
    return key


def load_public_key(hex_text):
    """SubjectPublicKeyInfo or PKCS#1 RSAPublicKey DER, as hex; DER only, whole text."""
    der = hex_decode(hex_text, "public key")
    try:
        key = serialization.load_der_public_key(der)
    except (ValueError, TypeError):
        raise SealkitError(ERR_INVALID, "public key is not RSA DER") from None
    _check_rsa(key, True)
    forms = [key.public_bytes(serialization.Encoding.DER, f)
             for f in (serialization.PublicFormat.SubjectPublicKeyInfo,
                       serialization.PublicFormat.PKCS1)]
    if der not in forms:
        raise SealkitError(ERR_INVALID, "public key is not RSA DER")
    return key


def load_private_key(hex_text):
    """PKCS#8 PrivateKeyInfo or PKCS#1 RSAPrivateKey DER, as hex; DER only, whole text."""
    der = hex_decode(hex_text, "private key")
    try:
        key = serialization.load_der_private_key(der, password=None)
    except (ValueError, TypeError):
        raise SealkitError(ERR_INVALID, "private key is not RSA DER") from None
    _check_rsa(key, False)
    forms = [key.private_bytes(serialization.Encoding.DER, f, serialization.NoEncryption())
             for f in (serialization.PrivateFormat.PKCS8,
                       serialization.PrivateFormat.TraditionalOpenSSL)]
    if der not in forms:
        raise SealkitError(ERR_INVALID, "private key is not RSA DER")
    return key


def private_key_hex(key):
    """PKCS#8 DER as upper-case hex, the form the library writes."""
    return hex_encode(key.private_bytes(serialization.Encoding.DER,
                                        serialization.PrivateFormat.PKCS8,
                                        serialization.NoEncryption()))


def public_key_hex(key):
    """SubjectPublicKeyInfo DER as upper-case hex."""
    if isinstance(key, rsa.RSAPrivateKey):
        key = key.public_key()
    return hex_encode(key.public_bytes(serialization.Encoding.DER,
                                       serialization.PublicFormat.SubjectPublicKeyInfo))


def generate_rsa_key(bits=2048):
    """(private hex, public hex) of a new key, as skGenerateRSAKey writes them."""
    if not MIN_RSA_BITS <= bits <= 8192:
        raise SealkitError(ERR_INVALID, f"key size {bits} out of range")
    key = rsa.generate_private_key(public_exponent=65537, key_size=bits)
    return private_key_hex(key), public_key_hex(key)


def _oaep():
    return asym_padding.OAEP(mgf=asym_padding.MGF1(hashes.SHA256()), algorithm=hashes.SHA256(),
                             label=None)


def rsa_sign(private_hex, message_hex):
    """PKCS#1 v1.5 with SHA-256 over the hex-decoded message; upper-case hex."""
    key = load_private_key(private_hex)
    msg = hex_decode(message_hex, "message")
    return hex_encode(key.sign(msg, asym_padding.PKCS1v15(), hashes.SHA256()))


def rsa_verify(public_hex, message_hex, signature_hex):
    """0 when valid; raises SealkitError(99) when the signature does not verify."""
    key = load_public_key(public_hex)
    msg = hex_decode(message_hex, "message")
    sig = hex_decode(signature_hex, "signature")
    try:
        key.verify(sig, msg, asym_padding.PKCS1v15(), hashes.SHA256())
    except InvalidSignature:
        raise SealkitError(ERR_CRYPTO, "signature does not verify") from None
    return OK


def rsa_encrypt(public_hex, message_hex):
    """OAEP (SHA-256, MGF1-SHA-256, no label) of the hex-decoded message."""
    key = load_public_key(public_hex)
    msg = hex_decode(message_hex, "message")
    if len(msg) + 66 > key.key_size // 8:
        raise SealkitError(ERR_INVALID, "message too long for the key")
    return hex_encode(key.encrypt(msg, _oaep()))


def rsa_decrypt(private_hex, ciphertext_hex):
    """The plaintext as upper-case hex."""
    key = load_private_key(private_hex)
    ct = hex_decode(ciphertext_hex, "ciphertext")
    try:
        return hex_encode(key.decrypt(ct, _oaep()))
    except ValueError:
        raise SealkitError(ERR_CRYPTO, "decryption failed") from None


# --- Curve25519 -------------------------------------------------------------

_B32 = set("abcdefghijklmnopqrstuvwxyz234567")


def key_text(raw):
    """RFC 4648 base32 of 32 bytes, lower case, unpadded: 52 characters."""
    return base64.b32encode(bytes(raw)).decode("ascii").rstrip("=").lower()


def key_raw(text, what="public key"):
    """The 32 bytes of a canonical key text."""
    if not isinstance(text, str) or len(text) != KEY_TEXT_LENGTH or not set(text) <= _B32 \
            or text[-1] not in "aq":
        raise SealkitError(ERR_INVALID, f"{what} is not a 52-character key text")
    return base64.b32decode(text.upper() + "====")


def _raw_private(key):
    return key.private_bytes(serialization.Encoding.Raw, serialization.PrivateFormat.Raw,
                             serialization.NoEncryption())


def _raw_public(key):
    return key.public_bytes(serialization.Encoding.Raw, serialization.PublicFormat.Raw)


def key_pair_text(private_raw):
    """The 104-character key pair text of a raw private key."""
    key = x25519.X25519PrivateKey.from_private_bytes(bytes(private_raw))
    return key_text(_raw_private(key)) + key_text(_raw_public(key.public_key()))


def new_key_pair(mode=MODE_25519):
    _check_mode(mode)
    return key_pair_text(_raw_private(x25519.X25519PrivateKey.generate()))


def public_of(pair_text):
    """The public key text of a key pair text."""
    return parse_key_pair(pair_text)[1]


def parse_key_pair(text):
    """(private key object, public key text); the halves must belong together."""
    if not isinstance(text, str) or len(text) != 2 * KEY_TEXT_LENGTH:
        raise SealkitError(ERR_INVALID, "key pair is not two 52-character key texts")
    priv = key_raw(text[:KEY_TEXT_LENGTH], "key pair")
    pub = key_raw(text[KEY_TEXT_LENGTH:], "key pair")
    key = x25519.X25519PrivateKey.from_private_bytes(priv)
    if not hmac.compare_digest(_raw_public(key.public_key()), pub):
        raise SealkitError(ERR_INVALID, "public half of the key pair does not match its private half")
    return key, text[KEY_TEXT_LENGTH:]


def _check_mode(mode):
    if mode != MODE_25519:
        raise SealkitError(ERR_INVALID, f"unsupported mode {mode}")


def _wrap_key(private_key, peer_raw, sender_raw, recipient_raw):
    try:
        secret = private_key.exchange(x25519.X25519PublicKey.from_public_bytes(peer_raw))
    except ValueError:
        raise SealkitError(ERR_CRYPTO, "key agreement failed") from None
    return HKDF(algorithm=hashes.SHA256(), length=32, salt=None,
                info=WRAP_LABEL + sender_raw + recipient_raw).derive(secret)


def wrap(message, own_pair, peer_public, mode=MODE_25519, nonce=None):
    """sk25519Encrypt: sender key text, recipient key text, then upper-case hex
    of nonce, ciphertext and tag of AES-256-GCM with the 104-character header
    as additional data."""
    _check_mode(mode)
    key, sender = parse_key_pair(own_pair)
    peer_raw = key_raw(peer_public)
    if isinstance(message, str):
        message = message.encode("utf-8")
    if len(message) > 1 << 20:
        raise SealkitError(ERR_INVALID, "message too long")
    k = _wrap_key(key, peer_raw, key_raw(sender), peer_raw)
    header = sender + peer_public
    nonce = os.urandom(NONCE_SIZE) if nonce is None else bytes(nonce)
    sealed = AESGCM(k).encrypt(nonce, message, header.encode("ascii"))
    return header + hex_encode(nonce + sealed)


def _header(text):
    return key_raw(text[:KEY_TEXT_LENGTH]), key_raw(text[KEY_TEXT_LENGTH:2 * KEY_TEXT_LENGTH])


MIN_WRAPPED = 2 * KEY_TEXT_LENGTH + 2 * (NONCE_SIZE + TAG_SIZE)


def unwrap_bytes(wrapped, own_pair, peer_material="", mode=MODE_25519):
    """sk25519Decrypt: the unwrapped bytes. The peer material is empty (no
    sender check), the expected sender's key text, or a text this key pair
    wrapped (its recipient is the expected sender)."""
    _check_mode(mode)
    if not wrapped:
        raise SealkitError(ERR_INVALID, "empty wrapped text")
    key, own_public = parse_key_pair(own_pair)
    try:
        if len(wrapped) < MIN_WRAPPED:
            raise SealkitError(ERR_INVALID, "not a wrapped text")
        sender, recipient = _header(wrapped)
        body = hex_decode(wrapped[2 * KEY_TEXT_LENGTH:])
    except SealkitError:
        raise SealkitError(ERR_INVALID, "not a wrapped text") from None
    if not hmac.compare_digest(recipient, key_raw(own_public)):
        raise SealkitError(ERR_CRYPTO, "wrapped for another recipient")
    if peer_material:
        if len(peer_material) == KEY_TEXT_LENGTH:
            expected = key_raw(peer_material)
        else:
            try:
                if len(peer_material) < MIN_WRAPPED:
                    raise SealkitError(ERR_INVALID, "")
                our_side, expected = _header(peer_material)
            except SealkitError:
                raise SealkitError(ERR_INVALID,
                                   "peer material is neither a key text nor a wrapped text") from None
            if not hmac.compare_digest(our_side, key_raw(own_public)):
                raise SealkitError(ERR_INVALID, "peer material was not wrapped with this key pair")
        if not hmac.compare_digest(expected, sender):
            raise SealkitError(ERR_CRYPTO, "wrapped text comes from an unexpected sender")
    k = _wrap_key(key, sender, sender, recipient)
    try:
        return AESGCM(k).decrypt(body[:NONCE_SIZE], body[NONCE_SIZE:],
                                 wrapped[:2 * KEY_TEXT_LENGTH].encode("ascii"))
    except InvalidTag:
        raise SealkitError(ERR_CRYPTO, "wrapped text does not authenticate") from None


def unwrap(wrapped, own_pair, peer_material="", mode=MODE_25519):
    """As unwrap_bytes, read as UTF-8 text."""
    plain = unwrap_bytes(wrapped, own_pair, peer_material, mode)
    try:
        return plain.decode("utf-8")
    except UnicodeDecodeError:
        raise SealkitError(ERR_CRYPTO, "unwrapped bytes are not UTF-8") from None


def sender_of(wrapped):
    """The sender's public key text in a wrapped text's header."""
    _header(wrapped)
    return wrapped[:KEY_TEXT_LENGTH]
