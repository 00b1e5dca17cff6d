#!/usr/bin/python3
"""Writes test certificates into a folder: a test CA, a second CA that nobody
trusts, and server certificates (PEM, keys unencrypted, for tests only).

  ca.pem                 the test CA (give it to the code under test)
  untrusted_ca.pem       a CA that is never given to the code under test
  server.pem/.key        localhost, second.localhost, lookup1-3.localhost,
                         ads.localhost, providers.localhost,
                         update.localhost, 127.0.0.1; signed by the test CA
  wronghost.pem/.key     only wrong-host.invalid; signed by the test CA
  expired.pem/.key       like server, but expired yesterday
  untrusted.pem/.key     like server, but signed by the untrusted CA

Usage: gen_test_certs.py FOLDER [NAME...]

Further NAMEs are added to the names of server and untrusted (for test
servers that answer for host names of their own, e.g. SMTP hosts).
"""
import datetime
import ipaddress
import os
import sys

from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.x509.oid import ExtendedKeyUsageOID, NameOID


def new_key():
    return ec.generate_private_key(ec.SECP256R1())


def name(common_name):
    return x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, common_name)])


def make_ca(common_name, now):
    key = new_key()
    cert = (
        x509.CertificateBuilder()
        .subject_name(name(common_name))
        .issuer_name(name(common_name))
        .public_key(key.public_key())
        .serial_number(x509.random_serial_number())
        .not_valid_before(now - datetime.timedelta(days=1))
        .not_valid_after(now + datetime.timedelta(days=3650))
        .add_extension(x509.BasicConstraints(ca=True, path_length=0), critical=True)
        .add_extension(
            x509.KeyUsage(
                digital_signature=True, key_cert_sign=True, crl_sign=True, content_commitment=False,
                key_encipherment=False, data_encipherment=False, key_agreement=False,
                encipher_only=False, decipher_only=False),
            critical=True)
        .add_extension(x509.SubjectKeyIdentifier.from_public_key(key.public_key()), critical=False)
        .sign(key, hashes.SHA256())
    )
    return key, cert


def make_server(ca_key, ca_cert, dns_names, ips, not_before, not_after):
    key = new_key()
    san = [x509.DNSName(n) for n in dns_names] + [x509.IPAddress(ipaddress.ip_address(i)) for i in ips]
    cert = (
        x509.CertificateBuilder()
        .subject_name(name(dns_names[0]))
        .issuer_name(ca_cert.subject)
        .public_key(key.public_key())
        .serial_number(x509.random_serial_number())
        .not_valid_before(not_before)
        .not_valid_after(not_after)
        .add_extension(x509.SubjectAlternativeName(san), critical=False)
        .add_extension(x509.BasicConstraints(ca=False, path_length=None), critical=True)
        .add_extension(x509.ExtendedKeyUsage([ExtendedKeyUsageOID.SERVER_AUTH]), critical=False)
        .add_extension(
            x509.AuthorityKeyIdentifier.from_issuer_public_key(ca_key.public_key()), critical=False)
        .sign(ca_key, hashes.SHA256())
    )
    return key, cert


def write(folder, base, key, cert):
    with open(os.path.join(folder, base + ".pem"), "wb") as f:
        f.write(cert.public_bytes(serialization.Encoding.PEM))
    if key is not None:
        path = os.path.join(folder, base + ".key")
        fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
        with os.fdopen(fd, "wb") as f:
            f.write(key.private_bytes(serialization.Encoding.PEM,
                                      serialization.PrivateFormat.PKCS8,
                                      serialization.NoEncryption()))


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    now = datetime.datetime.now(datetime.timezone.utc).replace(tzinfo=None)
    # Wildcards below a one-label name match nothing in OpenSSL or libcurl, so
    # each *.localhost host a test server answers for is named.
    good_names = ["localhost", "*.localhost", "second.localhost",
                  # the operator's lookup and ads services
                  "lookup1.localhost", "lookup2.localhost", "lookup3.localhost", "ads.localhost",
                  # the client's provider list and update feed
                  "providers.localhost", "update.localhost"] + sys.argv[2:]
    good_ips = ["127.0.0.1"]
    ca_key, ca_cert = make_ca("zovafy test CA", now)
    other_key, other_cert = make_ca("zovafy untrusted test CA", now)
    valid = (now - datetime.timedelta(days=1), now + datetime.timedelta(days=825))
    write(folder, "ca", None, ca_cert)
    write(folder, "untrusted_ca", None, other_cert)
    write(folder, "server", *make_server(ca_key, ca_cert, good_names, good_ips, *valid))
    write(folder, "wronghost", *make_server(ca_key, ca_cert, ["wrong-host.invalid"], [], *valid))
    write(folder, "expired", *make_server(ca_key, ca_cert, good_names, good_ips,
                                          now - datetime.timedelta(days=30),
                                          now - datetime.timedelta(days=1)))
    write(folder, "untrusted", *make_server(other_key, other_cert, good_names, good_ips, *valid))


if __name__ == "__main__":
    main()
