#!/usr/bin/env python3
"""Creates an SQLite database with the shared schema and two months of usage around today: day
rows of traffic and on-line time, month allowance rows, traffic, time and provider credits, and
site visits, for looking at the reports by hand:

    console/scripts/reports-demo-db.py /tmp/reports.db
    qmreport -d "Driver=SQLite3;Database=/tmp/reports.db" -o /tmp/detail.pdf "Traffic (Detailed)"
"""
import datetime
import os
import random
import sqlite3
import sys

here = os.path.dirname(os.path.abspath(__file__))
schema = os.path.join(here, "..", "..", "schema", "sqlite.sql")

GROUPS = ["Accounting", "Front desk", "Internet room", "Management"]
# name, group, mode (0 none, 1 traffic, 2 provider, 4 time, 5 traffic and time), Mb per day
USERS = [
    ("ACCT-PC01", "Accounting", 1, 180),
    ("ACCT-PC02", "Accounting", 1, 95),
    ("OFFICE\\anna.schmidt", "Accounting", 5, 240),
    ("192.168.10.57", "Everybody", 0, 12),
    ("printer-2nd-floor", "Everybody", 0, 0.4),
    ("Guest [visitor7]", "Everybody", 2, 60),
    ("RECEPTION", "Front desk", 4, 70),
    ("SEAT-01", "Internet room", 2, 420),
    ("SEAT-02", "Internet room", 2, 380),
    ("SEAT-03", "Internet room", 2, 510),
    ("SEAT-04", "Internet room", 4, 300),
    ("SEAT-05", "Internet room", 4, 260),
    ("SEAT-06-with-a-rather-long-station-name.internet-room.example.lan", "Internet room", 2, 150),
    ("OFFICE\\director", "Management", 0, 650),
]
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
DAYS = 62


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    path = sys.argv[1]
    if os.path.exists(path):
        os.remove(path)
    db = sqlite3.connect(path)
    with open(schema) as f:
        db.executescript(f.read())
    rnd = random.Random(17)
    for name in GROUPS:
        db.execute("INSERT INTO groups (name) VALUES (?)", (name,))
    gids = dict(db.execute("SELECT name, group_id FROM groups"))
    today = datetime.date.today()
    now = datetime.datetime.now().replace(microsecond=0)
    users = []
    for n, (name, group, mode, mb) in enumerate(USERS, start=11):
        cur = db.execute(
            "INSERT INTO users (username, group_id, ip_addr, monitored, mode, traflim, trafperiod,"
            " timelim, timeperiod) VALUES (?, ?, ?, 1, ?, ?, 2, ?, 2)",
            (name, gids[group], "192.168.10.%d" % n, mode, 5000 if mode in (1, 5) else 0,
             60 if mode in (4, 5) else 0))
        users.append((cur.lastrowid, mode, mb))
    for uid, mode, mb in users:
        month_mb = 0.0
        month_hours = 0.0
        for back in range(DAYS, -1, -1):
            day = today - datetime.timedelta(days=back)
            weekend = day.weekday() >= 5
            if weekend and rnd.random() < 0.7:
                continue
            received = max(0.0, rnd.gauss(mb, mb * 0.35)) * (0.3 if weekend else 1.0)
            sent = received * rnd.uniform(0.05, 0.25)
            hours = min(12.0, max(0.1, rnd.gauss(5.5, 2.0))) if mb >= 1 else 0.0
            db.execute(
                'INSERT INTO traffic_use (user_id, period, "current_time", data, senddata)'
                " VALUES (?, 0, ?, ?, ?)", (uid, day.isoformat(), received, sent))
            if hours:
                db.execute('INSERT INTO time_use (user_id, period, "current_time", data)'
                           " VALUES (?, 0, ?, ?)", (uid, day.isoformat(), hours))
            if day.month == today.month:
                month_mb += received
                month_hours += hours
        first = today.replace(day=1).isoformat()
        traf_row = time_row = 0
        if mode in (1, 5):
            traf_row = db.execute(
                'INSERT INTO traffic_use (user_id, period, "current_time", data) VALUES (?, 2, ?, ?)',
                (uid, first, month_mb)).lastrowid
        if mode in (4, 5):
            time_row = db.execute(
                'INSERT INTO time_use (user_id, period, "current_time", data) VALUES (?, 2, ?, ?)',
                (uid, first, month_hours)).lastrowid
        for _ in range(rnd.randint(1, 4)):
            when = now - datetime.timedelta(seconds=rnd.randint(0, DAYS * 86400))
            stamp = when.strftime("%Y-%m-%d %H:%M:%S")
            if mode in (1, 5):
                amount = rnd.choice([500, 1000, 2000])
                db.execute("INSERT INTO billing (mode, object_id, trafid, date, data, usage, closed)"
                           " VALUES (1, ?, ?, ?, ?, ?, ?)",
                           (uid, traf_row, stamp, amount, amount * rnd.uniform(0, 1),
                            rnd.random() < 0.3))
            if mode in (4, 5):
                amount = rnd.choice([5, 10, 20])
                db.execute("INSERT INTO billing (mode, object_id, time_id, date, data, usage, closed)"
                           " VALUES (4, ?, ?, ?, ?, ?, ?)",
                           (uid, time_row, stamp, amount, amount * rnd.uniform(0, 1),
                            rnd.random() < 0.3))
            if mode == 2:
                kind = rnd.choice(["money", "traffic", "unlimited"])
                expires = (when.date() + datetime.timedelta(days=30)).strftime("%Y.%m.%d")
                money = rnd.choice([10.0, 20.0, 50.0]) if kind == "money" else 0.0
                data = rnd.choice([1000.0, 5000.0]) if kind == "traffic" else 0.0
                db.execute(
                    "INSERT INTO billing (mode, object_id, date, data, usage, moneydata, moneyusage,"
                    " currencydata, unlimited, expiredday, closed) VALUES (2, ?, ?, ?, ?, ?, ?, 1,"
                    " ?, ?, ?)",
                    (uid, stamp, data, data * rnd.uniform(0, 1) if data else rnd.uniform(0, 900),
                     money, money * rnd.uniform(0, 1), int(kind == "unlimited"),
                     "" if kind == "unlimited" else expires, int(rnd.random() < 0.25)))
    # A group credit: never listed under a user.
    db.execute("INSERT INTO billing (mode, group_id, data) VALUES (1, ?, 3000)",
               (gids["Internet room"],))
    for s in SITES:
        db.execute("INSERT INTO sites (sitename, site_ip) VALUES (?, ?)", s)
    site_ids = [r[0] for r in db.execute("SELECT site_id FROM sites ORDER BY site_id")]
    weights = [rnd.random() ** 2 for _ in site_ids]
    for uid, mode, mb in users:
        if mb < 1:
            continue
        for _ in range(rnd.randint(5, 80)):
            when = now - datetime.timedelta(seconds=rnd.randint(0, 45 * 86400))
            db.execute(
                "INSERT INTO siteaccess (user_id, site_id, proto, access_time) VALUES (?, ?, ?, ?)",
                (uid, rnd.choices(site_ids, weights)[0], rnd.choice([80, 443, 443]),
                 when.strftime("%Y.%m.%d %H:%M:%S")))
    db.commit()
    print(path)


if __name__ == "__main__":
    main()
