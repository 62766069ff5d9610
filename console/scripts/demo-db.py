#!/usr/bin/env python3
"""Creates an SQLite database with the shared schema, a few dozen groups and a few hundred
stations in every access state, for looking at the console by hand:

    console/scripts/demo-db.py /tmp/console-demo.db [USERS]
    administrator --data-source "Driver=SQLite3;Database=/tmp/console-demo.db"
"""
import os
import random
import sqlite3
import sys

here = os.path.dirname(os.path.abspath(__file__))
schema = os.path.join(here, "..", "..", "schema", "sqlite.sql")

GROUPS = [
    ("Accounting", "Finance office, 2nd floor"), ("Front desk", "Reception and visitors' desk"),
    ("Internet room", "Public seats, prepaid"), ("Management", "Directors"),
    ("Library", "Reading room terminals"), ("Classroom A", "Pupils, limited per day"),
    ("Classroom B", "Pupils, limited per day"), ("Teachers", "Staff laptops"),
    ("Warehouse", "Scanners and the dispatch PC"), ("Guests", "Wi-Fi visitors, must log on"),
    ("Servers", "Not billed"), ("Workshop", "Time-limited"),
]
FIRST = ["Anna", "Ben", "Carla", "David", "Eva", "Felix", "Greta", "Hugo", "Ines", "Jonas",
         "Karin", "Lukas", "Mia", "Nils", "Olga", "Paul", "Rita", "Sven", "Tina", "Uwe"]
LAST = ["Schmidt", "Meyer", "Novak", "Rossi", "Dubois", "Kowalski", "Jensen", "Garcia",
        "Horvat", "Lindqvist", "Moreau", "Bauer", "Costa", "Weber", "Nowak"]


def main():
    path = sys.argv[1]
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 300
    if os.path.exists(path):
        os.remove(path)
    db = sqlite3.connect(path)
    db.executescript(open(schema).read())
    rnd = random.Random(7)
    group_ids = [80]
    for i, (name, descrip) in enumerate(GROUPS):
        gid = 81 + i
        db.execute("INSERT INTO groups (group_id, name, descrip, mode, blocked, blockreason) "
                   "VALUES (?, ?, ?, ?, ?, ?)",
                   (gid, name, descrip, rnd.choice([0, 1, 2]), 1 if name == "Workshop" else 0,
                    3 if name == "Workshop" else 0))
        group_ids.append(gid)
    for n in range(count):
        first, last = rnd.choice(FIRST), rnd.choice(LAST)
        gid = rnd.choice(group_ids)
        station = "%s-PC%03d" % (["ACCT", "DESK", "SEAT", "MGMT", "LIB", "CLA", "CLB", "TCH",
                                   "WH", "GST", "SRV", "WS", "PC"][group_ids.index(gid)], n)
        user = "OFFICE\\%s.%s" % (first.lower(), last.lower()) if n % 3 else station
        # The gateway stores twelve zeros for a station whose MAC it could not learn.
        mac = "".join("%02X" % rnd.randrange(256) for _ in range(6)) if n % 5 else "0" * 12
        state = rnd.random()
        blocked, reason, timeaccess, timeblocked = 0, 0, 0, 0
        if state < 0.12:
            blocked, reason = 1, 2
        elif state < 0.17:
            blocked, reason = 1, 3
        elif state < 0.22:
            timeaccess, timeblocked = 1, 0
        db.execute("INSERT INTO users (username, stationname, fullname, ip_addr, mac_addr, group_id, "
                   "monitored, blocked, blockreason, timeaccess, timeblocked, mode) "
                   "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                   (user, station, "%s %s" % (first, last), "10.0.%d.%d" % (n // 250, n % 250 + 2),
                    mac, gid, 0 if n % 41 == 40 else 1, blocked, reason, timeaccess, timeblocked,
                    rnd.choice([0, 1, 2, 4, 5])))
    db.commit()
    print(path)


if __name__ == "__main__":
    main()
