#!/usr/bin/env python3
"""Creates an SQLite database with the shared schema and a few groups, users and site visits
around today, for looking at Siteview by hand:

    viewer/scripts/demo-db.py /tmp/demo.db
    Siteview --data-source "Driver=SQLite3;Database=/tmp/demo.db"
"""
import datetime
import os
import random
import sqlite3
import sys

here = os.path.dirname(os.path.abspath(__file__))
schema = os.path.join(here, "..", "..", "schema", "sqlite.sql")

GROUPS = ["Accounting", "Front desk", "Internet room", "Management"]
USERS = {
    "Accounting": ["ACCT-PC01", "ACCT-PC02", "OFFICE\\anna.schmidt"],
    "Everybody": ["192.168.10.57", "printer-2nd-floor", "Guest [visitor7]"],
    "Front desk": ["RECEPTION"],
    "Internet room": ["SEAT-01", "SEAT-02", "SEAT-03", "SEAT-04", "SEAT-05", "SEAT-06"],
    "Management": ["OFFICE\\director"],
}
SITES = [
    ("www.example.com", "93.184.216.34"),
    ("news.bbc.co.uk", "151.101.0.81"),
    ("mail.google.com", "142.250.185.69"),
    ("fonts.gstatic.com", "142.250.186.67"),
    ("www.wikipedia.org", "185.15.59.224"),
    ("de.wikipedia.org", "185.15.59.224"),
    ("github.com", "140.82.121.4"),
    ("objects.githubusercontent.com", "185.199.108.133"),
    ("www.bundesregierung.de", "80.158.44.84"),
    ("static.cdn.a-very-long-content-delivery-network.example.net", "203.0.113.200"),
    ("update.software-vendor.example", "198.51.100.17"),
    ("www.openstreetmap.org", "130.117.76.9"),
    ("tile.openstreetmap.org", "151.101.2.217"),
    ("login.microsoftonline.com", "20.190.159.2"),
    ("www.heise.de", "193.99.144.85"),
]
PORTS = [80, 80, 80, 443, 443, 443, 443, 8080]


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    path = sys.argv[1]
    if os.path.exists(path):
        os.remove(path)
    db = sqlite3.connect(path)
    with open(schema) as f:
        db.executescript(f.read())
    rnd = random.Random(7)
    for name in GROUPS:
        db.execute("INSERT INTO groups (name) VALUES (?)", (name,))
    ids = dict(db.execute("SELECT name, group_id FROM groups"))
    users = []
    n = 10
    for group, names in USERS.items():
        for name in names:
            n += 1
            cur = db.execute(
                "INSERT INTO users (username, group_id, ip_addr, monitored) VALUES (?, ?, ?, 1)",
                (name, ids[group], "192.168.10.%d" % n))
            users.append(cur.lastrowid)
    for s in SITES:
        db.execute("INSERT INTO sites (sitename, site_ip) VALUES (?, ?)", s)
    site_ids = [r[0] for r in db.execute("SELECT site_id FROM sites ORDER BY site_id")]
    now = datetime.datetime.now().replace(microsecond=0)
    for user in users:
        for _ in range(rnd.randint(0, 60)):
            when = now - datetime.timedelta(seconds=rnd.randint(0, 45 * 86400))
            db.execute(
                "INSERT INTO siteaccess (user_id, site_id, proto, access_time) VALUES (?, ?, ?, ?)",
                (user, rnd.choice(site_ids), rnd.choice(PORTS), when.strftime("%Y.%m.%d %H:%M:%S")))
    db.commit()
    print(path)


if __name__ == "__main__":
    main()
