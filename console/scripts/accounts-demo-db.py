#!/usr/bin/env python3
"""Creates an SQLite database with the shared schema and accounts of every kind, for looking at
the group sheet and the Account dialogs (console/scripts/accounts-shots.sh); "today" is
15 March 2024:

    console/scripts/accounts-demo-db.py /tmp/accounts-demo.db

Groups 90 (Corporate, a long name) and 91 (Provider, blocked by the gateway); users 1 traffic,
2 time, 3 traffic and time, 4 Provider with a long name, 5 Provider without credits; credits of
every kind, active, closed, expiring and not, with wide figures.
"""
import os
import sqlite3
import sys

here = os.path.dirname(os.path.abspath(__file__))
schema = os.path.join(here, "..", "..", "schema", "sqlite.sql")

LONG_GROUP = "Accounting and controlling department, second floor, east wing"
LONG_USER = "Maximilian-Alexander von Hohenberg-Schwarzenfeld (reception)"

GROUPS = [
    # group_id, name, descrip, mode, traflim, trafperiod, blocked, blockreason, own_price, price
    (90, LONG_GROUP, "Invoices, payroll, the auditors' laptops and the scanner in room 2.17",
     1, 5000, 2, 0, 0, 0, 0),
    (91, "Internet room", "Public seats, prepaid at the desk", 2, 0, 0, 1, 2, 1, 0.015),
    (92, "Servers", "Not billed", 0, 0, 0, 0, 0, 0, 0),
]

USERS = [
    # user_id, username, ip, group, mode, traflim, trafperiod, timelim, timeperiod, blocked,
    # blockreason, own_price, trafprice
    (1, "Anna Schmidt", "192.168.10.21", 90, 1, 2048, 2, 0, 0, 0, 0, 0, 0),
    (2, "Workshop terminal 3", "192.168.10.57", 90, 4, 0, 0, 40, 1, 1, 2, 0, 0),
    (3, "Director's notebook", "192.168.10.2", 90, 5, 10240, 2, 160, 2, 0, 0, 0, 0),
    (4, LONG_USER, "192.168.100.201", 91, 2, 0, 0, 0, 0, 0, 0, 1, 0.02),
    (5, "Seat 12", "192.168.100.212", 91, 2, 0, 0, 0, 0, 1, 2, 0, 0),
]
MEMBERS = ["Ben Meyer", "Carla Novak", "David Rossi (temporary contract until the end of June)",
           "Eva Dubois", "Felix Kowalski", "Greta Jensen", "Hugo Garcia", "Ines Horvat",
           "Jonas Lindqvist", "Karin Moreau", "Lukas Bauer", "Mia Costa"]

# Period rows: traffic and time used in the periods in force on 15 March 2024.
TRAFFIC_USE = [
    # user_id, group_id, period, current_time, data
    (1, 0, 2, "2024-03-01", 1523.75),
    (3, 0, 2, "2024-03-01", 10876.4),  # over its limit
    (0, 90, 2, "2024-03-01", 3120.5),
]
TIME_USE = [(2, 1, "2024-03-15", 3.25), (3, 2, "2024-03-01", 97.5)]

BILLING = [
    # mode, object_id, group_id, date, data, usage, moneydata, moneyusage, currencydata,
    # unlimited, expiredday, closed
    (1, 1, 0, "2024-01-05 08:12:44", 500, 500, 0, 0, 0, 1, "", 1),
    (1, 1, 0, "2024-02-20 16:40:02", 1024, 312.5, 0, 0, 0, 1, "", 0),
    (1, 1, 0, "2024-03-14 09:05:00", 99999, 12345.67, 0, 0, 0, 1, "", 0),
    (4, 2, 0, "2024-03-10 10:00:00", 10, 9.75, 0, 0, 0, 1, "", 0),
    (4, 2, 0, "2024-03-12 18:30:15", 2.5, 0, 0, 0, 0, 1, "", 1),
    (1, 3, 0, "2024-03-01 07:59:59", 20480, 18000.25, 0, 0, 0, 1, "", 0),
    (4, 3, 0, "2024-03-02 12:00:00", 24, 3.5, 0, 0, 0, 1, "", 0),
    (2, 4, 0, "2024-02-01 09:00:00", 0, 0, 1500, 1498.2, 0.9215, 1, "", 1),
    (2, 4, 0, "2024-03-01 09:12:44", 0, 1850.5, 12500, 3127.75, 0.9215, 1, "", 0),
    (2, 4, 0, "2024-03-05 14:02:10", 20480, 19345.5, 0, 0, 0.9215, 0, "2024.04.05", 0),
    (2, 4, 0, "2024-03-09 08:00:00", 0, 3521.25, 0, 88.5, 0, 1, "", 0),
    (2, 4, 0, "2024-03-11 11:11:11", 0, 0, 0, 0, 0, 0, "2024.03.31", 0),
    (1, 0, 90, "2024-03-03 10:00:00", 2048, 1024.5, 0, 0, 0, 1, "", 0),
    (1, 0, 90, "2024-01-03 10:00:00", 512, 512, 0, 0, 0, 1, "", 1),
    (2, 0, 91, "2024-03-02 10:00:00", 0, 0, 250, 20, 0.9215, 1, "", 0),
    (2, 0, 91, "2024-03-04 10:00:00", 5000, 1250.75, 0, 0, 0.9215, 0, "2024.06.30", 0),
    (2, 0, 91, "2024-03-06 10:00:00", 0, 77.25, 0, 1.5, 0, 1, "", 0),
]


def main():
    path = sys.argv[1]
    if os.path.exists(path):
        os.remove(path)
    db = sqlite3.connect(path)
    db.executescript(open(schema).read())
    db.executemany(
        "INSERT INTO groups (group_id, name, descrip, mode, traflim, trafperiod, blocked,"
        " blockreason, own_price, trafprice) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)", GROUPS)
    db.executemany(
        "INSERT INTO users (user_id, username, ip_addr, group_id, monitored, mode, traflim,"
        " trafperiod, timelim, timeperiod, blocked, blockreason, own_price, trafprice)"
        " VALUES (?, ?, ?, ?, 1, ?, ?, ?, ?, ?, ?, ?, ?, ?)", USERS)
    db.executemany(
        "INSERT INTO users (username, ip_addr, group_id, monitored) VALUES (?, ?, 90, 1)",
        [(name, "192.168.10.%d" % (100 + i)) for i, name in enumerate(MEMBERS)])
    db.executemany(
        "INSERT INTO traffic_use (user_id, group_id, period, current_time, data)"
        " VALUES (?, ?, ?, ?, ?)", TRAFFIC_USE)
    db.executemany(
        "INSERT INTO time_use (user_id, period, current_time, data) VALUES (?, ?, ?, ?)",
        TIME_USE)
    db.executemany(
        "INSERT INTO billing (mode, object_id, group_id, date, data, usage, moneydata,"
        " moneyusage, currencydata, unlimited, expiredday, closed)"
        " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)", BILLING)
    db.commit()
    print(path)


if __name__ == "__main__":
    main()
