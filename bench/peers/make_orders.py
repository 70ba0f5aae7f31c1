#!/usr/bin/env python3
# Writes the benchmarks' orders file: about 100 MiB of CSV (about a million records, ten columns,
# some fields quoted, some names accented), the same bytes on every run.
# Usage: make_orders.py FILE
import random, sys
random.seed(12)
customers = ['Smith', '"Jones, Ann"', 'García', 'Müller', 'Okafor', '"O""Brien"', 'Tanaka', 'Novak',
             'Lefèvre', 'Kowalski', 'Andersson', 'Nakamura']
cities = ['Springfield', 'Zürich', 'Osaka', 'São Paulo', 'Leeds', 'Kraków', 'Austin', 'Lyon', 'Graz']
statuses = ['open', 'closed', 'pending', 'shipped']
target = 100 * 1024 * 1024
out = open(sys.argv[1], 'w', encoding='utf-8', newline='\n')
out.write('id,amount,customer,city,date,status,quantity,note,email,sku\n')
size = 0
i = 0
lines = []
while size < target:
    i += 1
    r = random.getrandbits(64)
    note = 'zebra crossing' if r % 20000 == 0 else ('"gift, wrapped"' if r % 7 == 0 else 'standard delivery')
    line = '%d,%d.%02d,%s,%s,2024-%02d-%02d,%s,%d,%s,user%d@example.com,SKU-%06d\n' % (
        i, (r >> 8) % 100000 - 5000, (r >> 28) % 100, customers[(r >> 4) % 12], cities[(r >> 36) % 9],
        (r >> 40) % 12 + 1, (r >> 44) % 28 + 1, statuses[(r >> 50) % 4], (r >> 52) % 50, note,
        (r >> 20) % 100000, (r >> 30) % 1000000)
    lines.append(line)
    size += len(line.encode())
    if len(lines) == 10000:
        out.write(''.join(lines))
        lines = []
out.write(''.join(lines))
