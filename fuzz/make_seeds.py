#!/usr/bin/env python3
"""Writes the seed corpus of each harness into fuzz/corpus/<harness>/ (run it after changing a
format; the files are kept in the tree). Standard library only."""

import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))


def put(harness, name, data):
    folder = os.path.join(HERE, "corpus", harness)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data if isinstance(data, bytes) else data.encode())


# --- portal_request: what browsers send -----------------------------------------------------
def post(body, length=True):
    head = "POST / HTTP/1.1\r\nHost: 192.168.0.1:8080\r\n"
    head += "Content-Type: application/x-www-form-urlencoded\r\n"
    if length:
        head += "Content-Length: %d\r\n" % len(body.encode())
        return head + "\r\n" + body
    return head + "\r\n" + body + "\r\n"


portal = {
    "get_root": "GET / HTTP/1.1\r\nHost: 192.168.0.1:8080\r\nUser-Agent: Mozilla/5.0\r\n\r\n",
    "get_main": "GET /main HTTP/1.0\r\n\r\n",
    "get_logout": "GET /logout HTTP/1.0\r\n\r\n",
    "get_css": "GET /web/styl_ie.css HTTP/1.1\r\nAccept: text/css\r\n\r\n",
    "get_folder": "GET /web/sub HTTP/1.0\r\n\r\n",
    "get_dotdot": "GET /web/../secret.txt HTTP/1.0\r\n\r\n",
    "get_backslash": "GET /web\\sub\\default.htm HTTP/1.0\r\n\r\n",
    "get_link": "GET /web/link.txt HTTP/1.0\r\n\r\n",
    "post_auth": post("action=auth&login=bob&pwd=s3cret"),
    "post_auth_utf8": post("action=auth&login=b%C3%B6b&pwd=p%C3%A4ss+w%E2%82%ACrd"),
    "post_info_line": post("action=UserInfo&login=alice&pwd=x", length=False),
    "post_logout": post("action=logout&login=&pwd="),
}
for name, text in portal.items():
    put("portal_request", name, text)

# --- settings: files as the store and regedit write them ------------------------------------
ROOT = "HKEY_LOCAL_MACHINE\\Software\\Quellmark\\Network"
put("settings", "typical",
    "Windows Registry Editor Version 5.00\n\n[%s]\n\"bill dsn\"=\"bill\"\n\"timer\"=\"60\"\n"
    "\"NIC\"=\"eth1\"\n\"AuthPort\"=\"8080\"\n\n[%s\\localip]\n\"rangenum\"=dword:00000001\n"
    "\"net0\"=hex:00,00,a8,c0\n\"mask0\"=hex:00,ff,ff,ff\n\n[%s\\DefProfile]\n\"Mode\"=\"2\"\n"
    % (ROOT, ROOT, ROOT))
put("settings", "regedit_crlf",
    ("Windows Registry Editor Version 5.00\r\n\r\n[%s]\r\n; set at installation\r\n"
     "@=\"default\"\r\n\"path\"=\"C:\\\\Program Files\\\\\\\"Q\\\"\"\r\n\"path\"=\"/srv\"\r\n"
     "[%s\\localip]\r\n\"net0\"=hex:00,00,\\\r\n  a8,c0\r\n" % (ROOT, ROOT)))
put("settings", "utf16_export",
    b"\xff\xfe" + ("Windows Registry Editor Version 5.00\r\n\r\n[%s]\r\n\"currencyname\"=\"Caf\u00e9\"\r\n"
                   % ROOT).encode("utf-16-le"))
put("settings", "malformed",
    "REGEDIT4\n\n[%s]\n\"timer\"=\"60\n\"mask0\"=hex:00,ff\n\"x\"=hex(2):41,00\n"
    "\"y\"=\"a\\qb\"\n[HKEY_CURRENT_USER\\Software\\Other]\n\"other\"=\"1\"\n[%s\\ui\n"
    "; kept\r\r\n\"z\"=hex:00,zz,\\\n" % (ROOT, ROOT))

# --- netbios: node-status answers -----------------------------------------------------------
def nb_name(text, suffix, flags):
    return text.encode("cp850").ljust(15, b" ")[:15] + bytes([suffix]) + struct.pack(">H", flags)


def nbstat(tid, names, mac=b"\x0a\x00\x00\x00\x00\x01"):
    q = bytes([32]) + b"CK" + b"A" * 30 + b"\x00"
    rdata = bytes([len(names)]) + b"".join(names) + mac + bytes(40)
    answer = q + struct.pack(">HHIH", 0x21, 1, 0, len(rdata)) + rdata
    return struct.pack(">HHHHHH", tid, 0x8400, 0, 1, 0, 0) + answer


table = [nb_name("PC-07", 0x00, 0x0400), nb_name("OFFICE", 0x00, 0x8400),
         nb_name("PC-07", 0x03, 0x0400), nb_name("J\u00dcRGEN", 0x03, 0x0400),
         nb_name("PC-07$", 0x03, 0x0400), nb_name("OFFICE", 0x1e, 0x8400)]
put("netbios", "answer_with_user", nbstat(0x1234, table))
put("netbios", "answer_no_user", nbstat(0x0001, table[:2]))
put("netbios", "answer_compressed_name",
    nbstat(0xbeef, table[:3])[:12] + b"\xc0\x0c" + nbstat(0xbeef, table[:3])[12 + 34:])

# --- control_wire: one method byte, then a request or an answer body ------------------------
def c_int(v):
    return b"\x01" + struct.pack(">i", v)


def c_text(t):
    b = t.encode()
    return b"\x02" + struct.pack(">H", len(b) + 1) + b + b"\x00"


def c_buf(b):
    return b"\x03" + struct.pack(">H", len(b)) + b


URL = b"0" * 254 + b"\x00"
USERINFO_SIZES = [255, 255, 50, 50, 255, 100, 50, 50, 50, 50, 50, 50, 50, 50, 50, 50, 50]
USERINFO = b"".join(b"x".ljust(n, b"\x00") for n in USERINFO_SIZES)


def req(cls, method, *args):
    return bytes([1, 1, cls, method, len(args)]) + b"".join(args)


def ans(status, *args):
    return bytes([1, 2, status, len(args)]) + b"".join(args)


# Index of each method in the table (the harness's first byte picks the answer's method).
put("control_wire", "block_user", bytes([0]) + req(1, 1, c_int(42)))
put("control_wire", "update_login", bytes([3]) + req(1, 4, c_text("alice")))
put("control_wire", "auth_check_user",
    bytes([5]) + req(2, 1, c_text("bob"), c_text("p\u00e4ss"), c_buf(URL), c_int(0),
                     c_text("192.168.0.10")))
put("control_wire", "auth_check_user_answer", bytes([5]) + ans(0, c_buf(URL), c_int(1)))
put("control_wire", "get_info", bytes([6]) + req(2, 2, c_text("bob"), c_text("x"),
                                                 c_buf(bytes(sum(USERINFO_SIZES))), c_int(0)))
put("control_wire", "get_info_answer", bytes([6]) + ans(0, c_buf(USERINFO), c_int(1)))
put("control_wire", "check_ip_status", bytes([7]) + req(2, 3, c_text("10.0.0.1"), c_int(0)))
put("control_wire", "refused_answer", bytes([7]) + ans(1))
put("control_wire", "register_logon",
    bytes([9]) + req(3, 1, c_text("alice"), c_text("CORP"), c_text("PC-07")))

# --- classify and sites: Ethernet frames, each after a 2-byte length ------------------------
def mac(text):
    return bytes.fromhex(text)


def ip(text):
    return bytes(int(x) for x in text.split("."))


def frame(src, dst, payload=b"", flags=0x10, dport=80, smac="0a0000000001",
          dmac="0b0000000001", vlan=False, options=b""):
    eth = mac(dmac) + mac(smac) + (b"\x81\x00\x00\x2a" if vlan else b"") + b"\x08\x00"
    tcp = struct.pack(">HHIIBBHHH", 40000, dport, 1, 1, (5 + len(options) // 4) << 4, flags,
                      65535, 0, 0) + options + payload
    total = 20 + len(tcp)
    iph = struct.pack(">BBHHHBBH4s4s", 0x45, 0, total, 0, 0x4000, 64, 6, 0, ip(src), ip(dst))
    f = eth + iph + tcp
    f = f.ljust(60, b"\x00")
    return struct.pack(">H", len(f)) + f


GET = b"GET / HTTP/1.1\r\nHost: example.org\r\nUser-Agent: x\r\n\r\n"
put("classify", "office_morning", bytes([0]) + b"".join([
    frame("192.168.0.10", "93.184.216.34", GET, 0x18),
    frame("93.184.216.34", "192.168.0.10", b"HTTP/1.1 200 OK\r\n", 0x18,
          smac="0b0000000001", dmac="0a0000000001"),
    frame("192.168.0.20", "8.8.8.8", smac="0a0000000020"),
    frame("192.168.0.10", "192.168.0.11"),
    frame("10.1.2.3", "1.1.1.1", vlan=True, smac="0a0000000003"),
]))
put("classify", "by_mac_moves", bytes([1 | 0x10]) + b"".join([
    frame("192.168.0.99", "8.8.8.8", smac="0a0000000001"),
    frame("192.168.0.66", "8.8.8.8", smac="0a0000000066"),
    frame("192.168.0.12", "8.8.8.8", GET, 0x18, smac="0a00000000ff",
          options=b"\x01\x01\x08\x0a" + bytes(8)),
]))
put("classify", "auth_req_new_arp", bytes([2 | 0x20]) + b"".join([
    frame("192.168.0.30", "8.8.8.8", GET, 0x18),
    struct.pack(">H", 42) + mac("ffffffffffff") + mac("0a0000000001") + b"\x08\x06" + bytes(28),
    struct.pack(">H", 1514) + frame("192.168.0.10", "8.8.8.8", bytes(1400))[2:],
]))
put("sites", "root_pages", b"".join([
    frame("192.168.0.10", "93.184.216.34", GET, 0x18),
    frame("192.168.0.11", "10.9.9.9",
          b"GET http://example.net/ HTTP/1.1\r\nHost: example.net\r\n\r\n", 0x18, dport=3128),
    frame("192.168.0.10", "93.184.216.34", b"get / HTTP/1.0\r\nhost: Example.ORG:8080\r\n\r\n",
          0x18, options=b"\x01\x01\x08\x0a" + bytes(8)),
]))
put("sites", "not_root", frame("192.168.0.10", "93.184.216.34",
                               b"GET /index.html HTTP/1.1\r\nHost: example.org\r\n\r\n", 0x18))
