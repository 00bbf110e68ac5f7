#!/usr/bin/python3
"""Builds update packages and their parts from the package format alone.

Usage: make_package.py SPEC.json

SPEC is a JSON list of jobs; each writes one file:
  {"kind": "zip", "out": PATH, "entries": [{"name": N, "data": TEXT | "hex": HEX | "zeros": COUNT,
        "link": TARGET, "type": "fifo" | "chr" | "blk" | "sock", "mode": OCTAL,
        "host": the "made by" host byte (default 3),
        "bad_crc": true (both headers carry a wrong CRC),
        "claimed_size": N (both headers say it unpacks to N bytes)}],
   "hidden_directory": NAME}
      with hidden_directory a second directory follows the first, the end
      record pointing at the first: the second (read by tools that look for
      the directory right before the end record) makes NAME a link
  {"kind": "stream", "out": PATH, "password": HEX, "plain": HEX | "plain_file": PATH}
      an AES Crypt version 2 stream from its IV on
  {"kind": "package", "out": PATH, "password": HEX,
   "images": [{"file": PATH | "data": TEXT, "bad_md5": bool, "size": N, "next": N}],
   "pre_size": N, "post_size": N, "inner_pre_size": N, "inner_post_size": N,
   "zlib_tail_cut": N}
      the encrypted package as the service tool sends it: its header, the
      stream of (compression header, zlib stream of the image records)
"""
import hashlib
import hmac
import json
import os
import stat
import struct
import sys
import warnings
import zipfile
import zlib

from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes


def aes_cbc(key, iv, data):
    enc = Cipher(algorithms.AES(key), modes.CBC(iv)).encryptor()
    return enc.update(data) + enc.finalize()


def aescrypt_stream(plain, password):
    iv1 = os.urandom(16)
    iv2 = os.urandom(16)
    key2 = os.urandom(32)
    digest = iv1 + b"\0" * 16
    for _ in range(8192):
        digest = hashlib.sha256(digest + password).digest()
    key1 = digest
    head = aes_cbc(key1, iv1, iv2 + key2)
    head_mac = hmac.new(key1, head, hashlib.sha256).digest()
    mod = len(plain) % 16
    padded = plain + bytes([16 - mod]) * (16 - mod) if mod else plain
    body = aes_cbc(key2, iv2, padded) if padded else b""
    body_mac = hmac.new(key2, body, hashlib.sha256).digest()
    return iv1 + head + head_mac + body + bytes([mod]) + body_mac


def image_records(images):
    out = b""
    for i, im in enumerate(images):
        if "file" in im:
            with open(im["file"], "rb") as f:
                data = f.read()
        else:
            data = im.get("data", "").encode()
        md5 = hashlib.md5(data).digest()
        if im.get("bad_md5"):
            md5 = bytes([md5[0] ^ 0xFF]) + md5[1:]
        size = im.get("size", len(data))
        last = i == len(images) - 1
        nxt = im.get("next", 0 if last else 72 + len(data))
        hdr = struct.pack("<I8s8sIII16sII16s", 0x42494E31, b"image%d" % i, b"v1.0", i, 0,
                          size, md5, 0, nxt, b"\0" * 16)
        assert len(hdr) == 72
        out += hdr + data
    return out


def package(job):
    password = bytes.fromhex(job["password"])
    inflated = image_records(job["images"])
    z = zlib.compress(inflated)
    if job.get("zlib_tail_cut"):
        z = z[: -job["zlib_tail_cut"]]
    comp = struct.pack("<III16s", 0x5A4C4942, job.get("inner_pre_size", len(inflated)),
                       job.get("inner_post_size", len(z)), b"\0" * 16) + z
    enc = aescrypt_stream(comp, password)
    return struct.pack("<III16s", 0x454E4331, job.get("pre_size", len(comp)),
                       job.get("post_size", len(enc)), b"\0" * 16) + enc


def central_entries(data):
    """(end record offset, directory offset, directory size, [(entry offset, name)])."""
    eocd = data.rfind(b"PK\x05\x06")
    count, cd_size, cd_off = struct.unpack_from("<HII", data, eocd + 10)
    entries, p = [], cd_off
    for _ in range(count):
        nlen, xlen, clen = struct.unpack_from("<HHH", data, p + 28)
        entries.append((p, data[p + 46:p + 46 + nlen].decode()))
        p += 46 + nlen + xlen + clen
    return eocd, cd_off, cd_size, entries


def patch_entries(data, job):
    data = bytearray(data)
    _, _, _, entries = central_entries(bytes(data))
    by_name = {e["name"]: e for e in job["entries"]}
    for c, name in entries:
        e = by_name.get(name, {})
        local = struct.unpack_from("<I", data, c + 42)[0]
        if e.get("bad_crc"):
            crc = struct.unpack_from("<I", data, c + 16)[0] ^ 0x5A5A5A5A
            struct.pack_into("<I", data, c + 16, crc)
            struct.pack_into("<I", data, local + 14, crc)
        if "claimed_size" in e:
            struct.pack_into("<I", data, c + 24, e["claimed_size"])
            struct.pack_into("<I", data, local + 22, e["claimed_size"])
    return bytes(data)


def hide_directory(data, name):
    """Zeros of the directory's length first, then the entries, the first
    directory (offsets moved past the zeros), the second (offsets as they
    were, which the tool that reads it adds the zeros' length to) and the end
    record naming the first."""
    eocd, cd_off, cd_size, entries = central_entries(data)
    count = len(entries)
    first, second = bytearray(data[cd_off:cd_off + cd_size]), bytearray(data[cd_off:cd_off + cd_size])
    for c, n in entries:
        at = c - cd_off
        struct.pack_into("<I", first, at + 42, struct.unpack_from("<I", first, at + 42)[0] + cd_size)
        if n == name:
            struct.pack_into("<I", second, at + 38, (stat.S_IFLNK | 0o777) << 16)
    end = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, count, count, cd_size, cd_off + cd_size, 0)
    return b"\0" * cd_size + data[:cd_off] + bytes(first) + bytes(second) + end


def make_zip(job):
    warnings.simplefilter("ignore")  # duplicate names are made on purpose
    with zipfile.ZipFile(job["out"], "w", zipfile.ZIP_DEFLATED) as zf:
        for e in job["entries"]:
            info = zipfile.ZipInfo(e["name"], date_time=(2026, 1, 1, 0, 0, 0))
            info.create_system = e.get("host", 3)
            if "link" in e:
                info.external_attr = (stat.S_IFLNK | 0o777) << 16
                zf.writestr(info, e["link"])
                continue
            if "type" in e:
                kinds = {"fifo": stat.S_IFIFO, "chr": stat.S_IFCHR, "blk": stat.S_IFBLK, "sock": stat.S_IFSOCK}
                info.external_attr = (kinds[e["type"]] | 0o644) << 16
                zf.writestr(info, e.get("data", ""))
                continue
            info.external_attr = (stat.S_IFREG | int(e.get("mode", "644"), 8)) << 16
            info.compress_type = zipfile.ZIP_DEFLATED
            if "zeros" in e:
                data = bytes(e["zeros"])
            else:
                data = bytes.fromhex(e["hex"]) if "hex" in e else e.get("data", "").encode()
            zf.writestr(info, data)
    with open(job["out"], "rb") as f:
        data = f.read()
    data = patch_entries(data, job)
    if job.get("hidden_directory"):
        data = hide_directory(data, job["hidden_directory"])
    with open(job["out"], "wb") as f:
        f.write(data)


def main():
    with open(sys.argv[1]) as f:
        jobs = json.load(f)
    for job in jobs:
        kind = job["kind"]
        if kind == "zip":
            make_zip(job)
            continue
        if kind == "stream":
            if "plain_file" in job:
                with open(job["plain_file"], "rb") as f:
                    plain = f.read()
            else:
                plain = bytes.fromhex(job["plain"])
            data = aescrypt_stream(plain, bytes.fromhex(job["password"]))
        elif kind == "package":
            data = package(job)
        else:
            raise SystemExit("unknown job " + kind)
        with open(job["out"], "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
