#!/usr/bin/env python3
"""Recomputes a signed request's credentials from its raw bytes, independently of libcurl.

auth_check.py digest REQUEST_FILE USER PASSWORD      -> the expected digest `response`
auth_check.py sigv4 REQUEST_FILE SECRET_KEY          -> the expected SigV4 `Signature`
"""
import hashlib
import hmac
import re
import sys
import urllib.parse


def read_request(path):
    raw = open(path, "rb").read()
    head, _, body = raw.partition(b"\r\n\r\n")
    lines = head.decode("latin-1").split("\r\n")
    method, target, _ = lines[0].split(" ", 2)
    headers = []
    for line in lines[1:]:
        name, _, value = line.partition(":")
        headers.append((name.strip().lower(), value.strip()))
    return method, target, headers, body


def header(headers, name):
    for n, v in headers:
        if n == name:
            return v
    raise SystemExit("no header " + name)


def digest(path, user, password):
    method, target, headers, _ = read_request(path)
    auth = header(headers, "authorization")
    params = dict(re.findall(r'(\w+)="?([^",]*)"?', auth[len("Digest "):]))
    md5 = lambda s: hashlib.md5(s.encode()).hexdigest()
    ha1 = md5(f"{user}:{params['realm']}:{password}")
    ha2 = md5(f"{method}:{params['uri']}")
    if params.get("qop") == "auth":
        return md5(f"{ha1}:{params['nonce']}:{params['nc']}:{params['cnonce']}:auth:{ha2}")
    return md5(f"{ha1}:{params['nonce']}:{ha2}")


def encode(text):
    return urllib.parse.quote(urllib.parse.unquote(text), safe="-_.~")


def sigv4(path, secret):
    method, target, headers, body = read_request(path)
    auth = header(headers, "authorization")
    credential = re.search(r"Credential=([^,]+)", auth).group(1)
    signed = re.search(r"SignedHeaders=([^,]+)", auth).group(1)
    _, day, region, service, _ = credential.split("/")
    stamp = header(headers, "x-amz-date")
    url = urllib.parse.urlsplit(target)
    pairs = [p.partition("=") for p in url.query.split("&") if p]
    query = "&".join(f"{encode(k)}={encode(v)}" for k, _, v in sorted(pairs, key=lambda p: (encode(p[0]), encode(p[2]))))
    names = signed.split(";")
    canonical_headers = "".join(f"{n}:{' '.join(header(headers, n).split())}\n" for n in names)
    payload = dict(headers).get("x-amz-content-sha256") or hashlib.sha256(body).hexdigest()
    canonical = "\n".join([method, url.path or "/", query, canonical_headers, signed, payload])
    scope = f"{day}/{region}/{service}/aws4_request"
    to_sign = "\n".join(["AWS4-HMAC-SHA256", stamp, scope, hashlib.sha256(canonical.encode()).hexdigest()])
    key = ("AWS4" + secret).encode()
    for part in (day, region, service, "aws4_request"):
        key = hmac.new(key, part.encode(), hashlib.sha256).digest()
    return hmac.new(key, to_sign.encode(), hashlib.sha256).hexdigest()


if __name__ == "__main__":
    mode = sys.argv[1]
    if mode == "digest":
        print(digest(sys.argv[2], sys.argv[3], sys.argv[4]))
    else:
        print(sigv4(sys.argv[2], sys.argv[3]))
